// lumoreco fingerprint: the words the engine would send for each file, computed here on a pool of
// workers (one fingerprinter each) and printed in the order of the files, in fpcalc's shapes.
#include <chromaprint.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "CommandSupport.h"
#include "TextForms.h"
#include "ToolCommands.h"
#include "lumoreco_fp/Fingerprint.h"
#include "toolkit/FolderWalk.h"

namespace lumoreco::cli {
namespace {

struct FileWords {
    bool done = false;
    size_t words = 0;  // real words; 0 when the file could not be fingerprinted
    uint32_t record[common::kFingerprintWords] = {};
    double durationSeconds = 0;  // of the whole file, as its header says
    std::string error;
};

// The file's length from its header, as fpcalc reports it: the fingerprint covers only its start.
double HeaderDuration(const std::string& path) {
    TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Fast);
    if (file.isNull() || file.audioProperties() == nullptr) return 0;
    return file.audioProperties()->lengthInMilliseconds() / 1000.0;
}

// Chromaprint's compressed base64 text of the words (its default algorithm, as the engine uses).
std::string CompressedText(const uint32_t* words, size_t count) {
    char* encoded = nullptr;
    int size = 0;
    std::vector<uint32_t> copy(words, words + count);
    if (chromaprint_encode_fingerprint(copy.data(), static_cast<int>(count), CHROMAPRINT_ALGORITHM_DEFAULT,
                                       &encoded, &size, 1) != 1 ||
        encoded == nullptr)
        return {};
    std::string text(encoded, static_cast<size_t>(size));
    chromaprint_dealloc(encoded);
    return text;
}

std::string RawText(const uint32_t* words, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + std::to_string(words[i]);
    return text;
}

std::string Format(const Options& o, const std::string& path, const FileWords& w, bool several) {
    if (o.format == FingerprintFormat::kJson) {
        nlohmann::ordered_json line;
        if (several) line["file"] = path;
        // fpcalc's two decimals.
        line["duration"] = static_cast<double>(static_cast<long long>(w.durationSeconds * 100 + 0.5)) / 100;
        if (o.raw)
            line["fingerprint"] = std::vector<uint32_t>(w.record, w.record + w.words);
        else
            line["fingerprint"] = CompressedText(w.record, w.words);
        return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    const std::string fingerprint = o.raw ? RawText(w.record, w.words) : CompressedText(w.record, w.words);
    if (o.format == FingerprintFormat::kPlain) return fingerprint + "\n";
    std::string text = several ? "FILE=" + Printable(path) + "\n" : "";
    text += "DURATION=" + std::to_string(static_cast<long long>(w.durationSeconds)) + "\n";
    return text + "FINGERPRINT=" + fingerprint + "\n";
}

}  // namespace

int RunFingerprint(const Options& options, Console& console) {
    // Named files are taken whatever their name, as fpcalc takes them; folders give their audio files.
    toolkit::WalkResult walk = toolkit::WalkAudioFiles(options.paths, toolkit::NamedFiles::Any);
    if (ReportWalkProblems(console, walk)) return kExitMissingPath;
    bool someFailed = !walk.unreadableFolders.empty() || !walk.unreadableFiles.empty();
    const std::vector<std::string>& files = walk.files;

    fp::SetDecoderLogging(false);
    std::vector<FileWords> results(files.size());
    std::mutex mutex;
    std::condition_variable finished;
    size_t next = 0;
    unsigned workers =
        options.jobs > 0 ? static_cast<unsigned>(options.jobs) : std::thread::hardware_concurrency();
    workers =
        std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(std::max<size_t>(files.size(), 1))));

    auto work = [&] {
        fp::Fingerprinter fingerprinter;
        for (;;) {
            size_t k;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (next == files.size()) return;
                k = next++;
            }
            FileWords w;
            w.words = fingerprinter.ComputeRecord(files[k], w.record, &w.error);
            if (w.words > 0) w.durationSeconds = HeaderDuration(files[k]);
            std::lock_guard<std::mutex> lock(mutex);
            results[k] = w;
            results[k].done = true;
            finished.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < workers; ++i) pool.emplace_back(work);

    // Printed in the order of the files as soon as each one's turn comes.
    const bool several = files.size() > 1;
    for (size_t k = 0; k < files.size(); ++k) {
        FileWords w;
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return results[k].done; });
            w = results[k];
        }
        if (w.words == 0) {
            someFailed = true;
            PrintError(console, "cannot fingerprint " + files[k] + ": " +
                                    (w.error.empty() ? std::string("no audio") : w.error));
            continue;
        }
        console.out << Format(options, files[k], w, several) << std::flush;
    }
    for (std::thread& t : pool) t.join();
    return someFailed ? kExitSomeFailed : kExitOk;
}

}  // namespace lumoreco::cli
