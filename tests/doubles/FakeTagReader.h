// A tag library for unit tests: VQ_CTagDealer::GetTag of the test programs answers from a table
// keyed by path, and counts its calls. A path not in the table is unreadable (false).
#ifndef LUMORECO_TESTS_FAKE_TAG_READER_H
#define LUMORECO_TESTS_FAKE_TAG_READER_H

#include <string>

#include "platform/TagDealer.h"

namespace lumoreco::testkit {

// Forgets every entry and the call count.
void ResetFakeTags();
// GetTag(path) answers true with tag.
void SetFakeTags(const std::string& path, const VQ_CTagDealer::MusicTag& tag);
// Shorthand: title, artist, album, bit rate in kbit/s, duration in seconds.
void SetFakeTags(const std::string& path, const std::string& title, const std::string& artist,
                 const std::string& album, int kbps, int seconds = 200);
// GetTag(path) answers false but writes garbage into the tag first.
void SetFakeTagsFailing(const std::string& path);
int FakeTagCallCount();

}  // namespace lumoreco::testkit

#endif
