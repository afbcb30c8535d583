// lumoreco-server-bench scale|accuracy [options]: see bench/server/run.sh.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "AbuseBench.h"
#include "AccuracyBench.h"
#include "HttpBench.h"
#include "LearningBench.h"
#include "PartitionBench.h"
#include "ScaleBench.h"
#include "ServeBench.h"

namespace {

// Goes to stderr on each path of main that returns 2. An option added to the loop in main needs
// its line here too, as nothing ties the two together.
const char* const kUsage =
    "usage: lumoreco-server-bench scale [--sizes 1000,10000,100000] [--million] [--work DIR]\n"
    "                                   [--keep-index]\n"
    "                                   [--queries N] [--query-ber R] [--build-threads N]\n"
    "       lumoreco-server-bench accuracy --work DIR [--songs N] [--unknown N] [--threads N]\n"
    "       lumoreco-server-bench http --work DIR [--songs N] [--threads N]\n"
    "       lumoreco-server-bench partitions [--songs N] [--partitions N] [--requests N] [--threads N]\n"
    "       lumoreco-server-bench abuse --work DIR [--server PROGRAM] [--songs N] [--clients N]\n"
    "                             [--threads N] [--slow N] [--seconds S] [--rounds N] [--flood-mb MB]\n"
    "                             [--serve-option OPT]... [--attack WORD]... [--ipv6]\n"
    "       lumoreco-server-bench serve --work DIR [--songs N] [--requests N] [--rounds N]\n"
    "                             [--server PROGRAM] [--base-server PROGRAM]\n"
    "       lumoreco-server-bench learning --work DIR [--server PROGRAM] [--base-server PROGRAM]\n"
    "                             [--songs N] [--clients N] [--seconds S] [--rounds N]\n"
    "                             [--mix first-run|unknown|known] [--server-cpus LIST]\n"
    "common: [--min-key-bits B] [--max-key-bits B] [--bucket-postings N] [--no-second-vote]\n"
    "        [--max-ber R]\n";

}  // namespace

// The options are parsed in full before the mode is looked at, so a bad option is reported even
// beside an unknown mode. The exit code is 0 for success, 1 when a bench returns false, and 2 for
// wrong usage.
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
    AbuseOptions abuse;
    PartitionOptions partitioned;
    ServeOptions serve;
    LearningOptions learning;
    // Set before the loop, so that --server can replace this default and a run without it starts
    // the program from the bin folder.
    abuse.server = serve.server = learning.server = std::string(LUMORECO_BIN_DIR) + "/lumoreco-server";
    // Applies one setter to the params of both scale and accuracy. The setters take auto&, so the
    // two params need not be of the same type. The other option structs are not touched.
    const auto both = [&](auto set) {
        set(scale.params);
        set(accuracy.params);
    };
    for (int k = 2; k < argc; ++k) {
        const std::string key = argv[k];
        if (key == "--million") {
            // Adds to the list, while --sizes clears it, so the order matters: "--sizes 1000
            // --million" gives 1000 and 1000000, but "--million --sizes 1000" gives 1000 alone.
            scale.sizes.push_back(1000000);
            continue;
        }
        if (key == "--ipv6") {
            abuse.ipv6 = true;
            continue;
        }
        if (key == "--keep-index") {
            scale.keepIndex = true;
            continue;
        }
        if (key == "--no-second-vote") {
            both([](auto& p) { p.secondVote = false; });
            continue;
        }
        // The options without a value have all gone back to the loop by now, so whatever gets here
        // must be followed by one. An unknown word in last place therefore gets this message too,
        // not "unknown option".
        if (k + 1 >= argc) {
            std::cerr << key << " needs a value\n" << kUsage;
            return 2;
        }
        // Moves k past the value, so it is not read as an option itself: "--work --ipv6" names a
        // folder "--ipv6" and leaves abuse.ipv6 as it was.
        const std::string value = argv[++k];
        if (key == "--sizes") {
            // The given list replaces the default sizes instead of adding to them.
            scale.sizes.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');) scale.sizes.push_back(std::stoul(item));
        } else if (key == "--queries") {
            scale.queries = std::stoul(value);
        } else if (key == "--query-ber") {
            scale.queryBitErrorRate = std::stod(value);
        } else if (key == "--build-threads") {
            scale.buildThreads = std::stoul(value);
        } else if (key == "--work") {
            // One option fills the field of every mode that has one. Only one mode runs, so the
            // values set for the others have no effect.
            scale.workDir = accuracy.workDir = http.workDir = abuse.workDir = serve.workDir =
                learning.workDir = value;
        } else if (key == "--songs") {
            accuracy.knownSongs = http.songs = abuse.songs = partitioned.songs = serve.songs =
                learning.songs = std::stoul(value);
        } else if (key == "--partitions") {
            partitioned.partitions = std::stoul(value);
        } else if (key == "--requests") {
            partitioned.requests = serve.requests = std::stoul(value);
        } else if (key == "--server") {
            abuse.server = serve.server = learning.server = value;
        } else if (key == "--base-server") {
            serve.baseServer = learning.baselineServer = value;
        } else if (key == "--mix") {
            // Replaces the whole list with one mix, so of several --mix options the last one
            // counts. --attack and --serve-option add to their lists instead.
            learning.mixes = {value};
        } else if (key == "--server-cpus") {
            // A list of processors, "8,9,10,11" or "8-11".
            learning.serverCpus.clear();
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) {
                // Without a dash, substr(0, npos) is the whole item and from equals to: "9" adds
                // 9. With one, "8-11" gives from 8 and to 11 and adds 8, 9, 10 and 11. A falling
                // range such as "11-8" adds nothing.
                const size_t dash = item.find('-');
                const int from = std::stoi(item.substr(0, dash));
                const int to = dash == std::string::npos ? from : std::stoi(item.substr(dash + 1));
                for (int c = from; c <= to; ++c) learning.serverCpus.push_back(c);
            }
        } else if (key == "--clients") {
            abuse.clients = learning.clients = std::stoul(value);
        } else if (key == "--slow") {
            abuse.slowConnections = std::stoul(value);
        } else if (key == "--seconds") {
            abuse.seconds = learning.seconds = std::stod(value);
        } else if (key == "--rounds") {
            abuse.rounds = serve.rounds = learning.rounds = std::stoul(value);
        } else if (key == "--flood-mb") {
            abuse.floodMegabytes = std::stoul(value);
        } else if (key == "--attack") {
            abuse.attacks.push_back(value);
        } else if (key == "--serve-option") {
            abuse.serverArgs.push_back(value);
        } else if (key == "--unknown") {
            accuracy.unknownSongs = std::stoul(value);
        } else if (key == "--threads") {
            // The number means something else in each mode: worker threads for accuracy, clients
            // for http and partitions, and the server's threads for abuse, where the clients have
            // their own option.
            accuracy.threads = http.clients = abuse.serverThreads = partitioned.clients = std::stoul(value);
        } else if (key == "--min-key-bits") {
            both([&](auto& p) { p.minKeyBits = static_cast<unsigned>(std::stoul(value)); });
        } else if (key == "--max-key-bits") {
            both([&](auto& p) { p.maxKeyBits = static_cast<unsigned>(std::stoul(value)); });
        } else if (key == "--bucket-postings") {
            both([&](auto& p) { p.bucketPostings = std::stod(value); });
        } else if (key == "--max-ber") {
            // The limit goes in through CapRate, not by setting a field as the options above do.
            both([&](auto& p) { p.decision.CapRate(std::stod(value)); });
        } else {
            std::cerr << "unknown option " << key << "\n" << kUsage;
            return 2;
        }
    }
    // RunScaleBench gives no verdict, so this mode returns 0 whenever it comes back. It also runs
    // without --work.
    if (mode == "scale") {
        RunScaleBench(scale, std::cout);
        return 0;
    }
    // Without --work the test fails, no later one matches, and control falls through to the usage
    // text at the end. The other modes that test workDir do the same.
    if (mode == "http" && !http.workDir.empty()) {
        return RunHttpBench(http, std::cout) ? 0 : 1;
    }
    if (mode == "partitions") {
        return RunPartitionBench(partitioned, std::cout) ? 0 : 1;
    }
    if (mode == "abuse" && !abuse.workDir.empty()) {
        return RunAbuseBench(abuse, std::cout) ? 0 : 1;
    }
    if (mode == "serve" && !serve.workDir.empty()) {
        return RunServeBench(serve, std::cout) ? 0 : 1;
    }
    if (mode == "learning" && !learning.workDir.empty()) {
        return RunLearningBench(learning, std::cout) ? 0 : 1;
    }
    if (mode == "accuracy" && !accuracy.workDir.empty()) {
        return RunAccuracyBench(accuracy, std::cout) ? 0 : 1;
    }
    // Reached by an unknown mode, and by a known one that lacks its work folder.
    std::cerr << kUsage;
    return 2;
}
