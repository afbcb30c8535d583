#include "ingest/SongIngest.h"

#include <sys/stat.h>

#include <filesystem>

#include "TagDealer.h"
#include "common/FolderWalk.h"
#include "lumoreco_fp/Fingerprint.h"
#include "records/FileSignature.h"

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
    song.hasSignature =
        ComputeFileSignature(path.c_str(), tag.nBitrateKbps, &sig1, &sig2) && (sig1 != 0 || sig2 != 0);
    song.sig1 = song.hasSignature ? sig1 : 0;
    song.sig2 = song.hasSignature ? sig2 : 0;
    song.fingerprint = std::move(fingerprint.words);
    song.fingerprintSeconds = fingerprint.decodedSeconds;
    return song;
}

IngestSummary IngestFiles(CatalogueStore& store, const std::vector<std::string>& arguments,
                          double fingerprintSeconds, bool force, std::ostream& progress) {
    IngestSummary summary;
    // A file named directly is taken whatever its name: the user said which file.
    const common::WalkResult walk = common::WalkAudioFiles(arguments, common::NamedFiles::Any);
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
    // One fingerprinter for the whole run: its resampler and its check are set up once, not per file.
    lumoreco::fp::Fingerprinter fingerprinter;
    for (size_t k = 0; k < total; ++k) {
        const std::string& path = walk.files[k];
        const std::string counter = "[" + std::to_string(k + 1) + "/" + std::to_string(total) + "] ";
        // The stamp is taken before the file is read: a file that changes while it is read
        // is stored with its earlier stamp, so the next "add" reads it again.
        const auto stamp = StampFile(path);
        if (!force && stamp && store.StampOf(CataloguePath(path)) == stamp) {
            progress << counter << "unchanged " << path << "\n";
            ++summary.unchanged;
            continue;
        }
        std::string error;
        auto song = ReadSongFile(fingerprinter, path, fingerprintSeconds, &error);
        if (!song) {
            progress << counter << "skipped " << path << ": " << error << "\n";
            ++summary.skipped;
            continue;
        }
        if (stamp) song->stamp = *stamp;
        uint32_t id = 0;
        const PutOutcome outcome = store.PutSong(*song, &id);
        (outcome == PutOutcome::Added ? summary.added : summary.updated) += 1;
        progress << counter << (outcome == PutOutcome::Added ? "added " : "updated ") << path << " as " << id
                 << " (" << song->fields.artist << " - " << song->fields.title << ", "
                 << song->fingerprint.size() << " words" << (song->hasSignature ? "" : ", no signature")
                 << ")\n";
        progress.flush();
    }
    return summary;
}

}  // namespace lumoreco::server
