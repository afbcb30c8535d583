// lumoreco-server-bench scale|accuracy [options]: see bench/server/run.sh.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "AccuracyBench.h"
#include "HttpBench.h"
#include "ScaleBench.h"

namespace {

const char* const kUsage =
    "usage: lumoreco-server-bench scale [--sizes 1000,10000,100000] [--queries N]\n"
    "       lumoreco-server-bench accuracy --work DIR [--songs N] [--unknown N] [--threads N]\n"
    "       lumoreco-server-bench http --work DIR [--songs N] [--threads N]\n"
    "common: [--key-bits B] [--coarse-key-bits B] [--max-ber R]\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace lumoreco::bench;
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string mode = argv[1];
    ScaleOptions scale;
    AccuracyOptions accuracy;
    HttpOptions http;
    for (int k = 2; k + 1 < argc; k += 2) {
        const std::string key = argv[k];
        const std::string value = argv[k + 1];
        if (key == "--sizes") {
            scale.sizes.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');) scale.sizes.push_back(std::stoul(item));
        } else if (key == "--queries") {
            scale.queries = std::stoul(value);
        } else if (key == "--work") {
            accuracy.workDir = http.workDir = value;
        } else if (key == "--songs") {
            accuracy.knownSongs = http.songs = std::stoul(value);
        } else if (key == "--unknown") {
            accuracy.unknownSongs = std::stoul(value);
        } else if (key == "--threads") {
            accuracy.threads = http.clients = std::stoul(value);
        } else if (key == "--key-bits") {
            scale.params.keyBits = accuracy.params.keyBits = static_cast<unsigned>(std::stoul(value));
        } else if (key == "--coarse-key-bits") {
            scale.params.coarseKeyBits = accuracy.params.coarseKeyBits =
                static_cast<unsigned>(std::stoul(value));
        } else if (key == "--max-ber") {
            scale.params.maxBitErrorRate = accuracy.params.maxBitErrorRate = std::stod(value);
        } else {
            std::cerr << "unknown option " << key << "\n" << kUsage;
            return 2;
        }
    }
    if (mode == "scale") {
        RunScaleBench(scale, std::cout);
        return 0;
    }
    if (mode == "http" && !http.workDir.empty()) {
        return RunHttpBench(http, std::cout) ? 0 : 1;
    }
    if (mode == "accuracy" && !accuracy.workDir.empty()) {
        return RunAccuracyBench(accuracy, std::cout) ? 0 : 1;
    }
    std::cerr << kUsage;
    return 2;
}
