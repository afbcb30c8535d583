#include "ingest/SongIngest.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "TagDealer.h"
#include "common/FileSignature.h"
#include "lumoreco_fp/Fingerprint.h"
#include "toolkit/FolderWalk.h"

namespace lumoreco::server {

namespace fs = std::filesystem;

std::optional<FileStamp> StampFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<int64_t>(st.st_size);
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

std::string CataloguePath(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::optional<SongInput> ReadSongFile(lumoreco::fp::Fingerprinter& fingerprinter, const std::string& path,
                                      double fingerprintSeconds, std::string* error) {
    VQ_CTagDealer::MusicTag tag;
    if (!VQ_CTagDealer::GetTag(path.c_str(), &tag)) {
        if (error != nullptr) *error = "cannot read its tags";
        return std::nullopt;
    }
    lumoreco::fp::Fingerprint fingerprint;
    std::string fpError;
    if (!fingerprinter.Compute(path, fingerprintSeconds, fingerprint, &fpError)) {
        if (error != nullptr) *error = "cannot fingerprint it: " + fpError;
        return std::nullopt;
    }

    SongInput song;
    song.fields.path = CataloguePath(path);
    song.fields.title = tag.strTitle;
    song.fields.artist = tag.strArtist;
    song.fields.album = tag.strAlbum;
    song.fields.genre = tag.strGenre;
    song.fields.year = tag.strYear;
    song.fields.track = tag.strTrack;
    song.fields.comment = tag.strComment;
    song.fields.durationSec = tag.nDurationSec;
    song.fields.bitrateKbps = tag.nBitrateKbps;
    // A song without a title tag still needs a name in the answer.
    if (song.fields.title.empty()) song.fields.title = fs::path(path).stem().string();

    uint32_t sig1 = 0, sig2 = 0;
    song.hasSignature = common::ComputeFileSignature(path.c_str(), tag.nBitrateKbps, &sig1, &sig2) &&
                        (sig1 != 0 || sig2 != 0);
    song.sig1 = song.hasSignature ? sig1 : 0;
    song.sig2 = song.hasSignature ? sig2 : 0;
    song.fingerprint = std::move(fingerprint.words);
    song.fingerprintSeconds = fingerprint.decodedSeconds;
    return song;
}

namespace {

// The fingerprints of the catalogue's songs by their words, read on the first file whose path the
// catalogue does not hold, and kept up to date as the run adds songs.
class SameAudio {
public:
    std::optional<uint32_t> Find(CatalogueStore& store, const std::vector<uint32_t>& words) {
        if (words.empty()) return std::nullopt;
        if (!loaded_) {
            store.ForEachFingerprint([this](uint32_t id, std::vector<uint32_t> w) { Remember(id, w); });
            loaded_ = true;
        }
        const auto it = songs_.find(Key(words));
        if (it == songs_.end()) return std::nullopt;
        return it->second;
    }
    void Remember(uint32_t id, const std::vector<uint32_t>& words) {
        if (!words.empty()) songs_[Key(words)] = id;
    }

private:
    // The words themselves, hashed into a key of their count and an FNV-1a of their bytes: two
    // fingerprints of different audio that agree on all 64 bits of it are not met in practice.
    static std::pair<size_t, uint64_t> Key(const std::vector<uint32_t>& words) {
        uint64_t hash = 1469598103934665603ULL;
        for (const uint32_t w : words) {
            for (int shift = 0; shift < 32; shift += 8) {
                hash ^= (w >> shift) & 0xFF;
                hash *= 1099511628211ULL;
            }
        }
        return {words.size(), hash};
    }
    struct KeyHash {
        size_t operator()(const std::pair<size_t, uint64_t>& k) const { return k.second ^ k.first; }
    };
    bool loaded_ = false;
    std::unordered_map<std::pair<size_t, uint64_t>, uint32_t, KeyHash> songs_;
};

// The song the file is under another path, if it is one.
std::optional<uint32_t> SongUnderAnotherPath(CatalogueStore& store, SameAudio& sameAudio,
                                             const SongInput& song) {
    if (store.StampOf(song.fields.path)) return std::nullopt;  // keyed by its own path
    if (song.hasSignature) {
        const auto entry = store.LookUpSignature(song.sig1, song.sig2);
        if (entry && entry->origin == SignatureOrigin::Ingested) return entry->song.id;
    }
    return sameAudio.Find(store, song.fingerprint);
}

}  // namespace

IngestSummary IngestFiles(CatalogueStore& store, const std::vector<std::string>& arguments,
                          const IngestOptions& options, std::ostream& progress) {
    IngestSummary summary;
    // A file named directly is taken whatever its name: the user said which file.
    const toolkit::WalkResult walk = toolkit::WalkAudioFiles(arguments, toolkit::NamedFiles::Any);
    for (const std::string& m : walk.missingPaths) {
        progress << "skipped " << m << ": no such file or folder\n";
        ++summary.skipped;
    }
    for (const std::string& folder : walk.unreadableFolders) {
        progress << "skipped folder " << folder << "\n";
        ++summary.skipped;
    }
    for (const std::string& path : walk.skipped) {
        progress << "skipped " << path << "\n";
        ++summary.skipped;
    }
    for (const std::string& path : walk.unreadableFiles) {
        progress << "skipped " << path << "\n";
        ++summary.skipped;
    }
    const size_t total = walk.files.size();
    std::atomic<size_t> next{0};
    // Reading a file (decoding and fingerprinting it) is the work; putting it into the catalogue
    // is one short transaction, done one at a time under this lock with the progress line and the
    // search for the same song under another path, so two copies met in one run are one song.
    std::mutex putMutex;
    size_t done = 0;
    SameAudio sameAudio;
    std::exception_ptr failure;
    const auto work = [&] {
        // One fingerprinter per worker for the whole run: its resampler and its check are set up
        // once, not per file.
        lumoreco::fp::Fingerprinter fingerprinter;
        while (true) {
            const size_t k = next++;
            if (k >= total) return;
            const std::string& path = walk.files[k];
            try {
                // The stamp is taken before the file is read: a file that changes while it is read
                // is stored with its earlier stamp, so the next "add" reads it again.
                const auto stamp = StampFile(path);
                if (!options.force && stamp && store.StampOf(CataloguePath(path)) == stamp) {
                    std::lock_guard<std::mutex> lock(putMutex);
                    progress << "[" << ++done << "/" << total << "] unchanged " << path << "\n";
                    ++summary.unchanged;
                    continue;
                }
                std::string error;
                auto song = ReadSongFile(fingerprinter, path, options.fingerprintSeconds, &error);
                std::lock_guard<std::mutex> lock(putMutex);
                if (failure) return;
                const std::string counter = "[" + std::to_string(++done) + "/" + std::to_string(total) + "] ";
                if (!song) {
                    progress << counter << "skipped " << path << ": " << error << "\n";
                    ++summary.skipped;
                    continue;
                }
                if (stamp) song->stamp = *stamp;
                const auto sameAs = SongUnderAnotherPath(store, sameAudio, *song);
                if (sameAs) song->sameAs = *sameAs;
                uint32_t id = 0;
                const PutOutcome outcome = store.PutSong(*song, &id);
                sameAudio.Remember(id, song->fingerprint);
                (outcome == PutOutcome::Added ? summary.added : summary.updated) += 1;
                progress << counter << (outcome == PutOutcome::Added ? "added " : "updated ") << path
                         << " as " << id << (sameAs ? " (moved here)" : "") << " (" << song->fields.artist
                         << " - " << song->fields.title << ", " << song->fingerprint.size() << " words"
                         << (song->hasSignature ? "" : ", no signature") << ")\n";
                progress.flush();
            } catch (...) {
                // A catalogue that fails ends the run as it did with one worker: the others stop
                // at their next file, the error goes to the caller.
                std::lock_guard<std::mutex> lock(putMutex);
                if (!failure) failure = std::current_exception();
                next = total;
                return;
            }
        }
    };
    const size_t jobs = std::max<size_t>(1, std::min(options.jobs, total));
    std::vector<std::thread> workers;
    for (size_t j = 1; j < jobs; ++j) workers.emplace_back(work);
    work();
    for (auto& t : workers) t.join();
    if (failure) std::rethrow_exception(failure);
    return summary;
}

}  // namespace lumoreco::server
