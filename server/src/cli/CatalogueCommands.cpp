// list, remove, prune and stats: the catalogue as its owner manages it. Every change is a change
// of the catalogue's counter, so a running server rebuilds its index before its next match.
#include <sys/stat.h>

#include <cstdint>
#include <iostream>
#include <memory>

#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "cli/ServerCommands.h"
#include "ingest/SongIngest.h"

namespace lumoreco::server {

namespace {

// A text field of the list: tabs and line ends would break its columns.
std::string Cell(const std::string& text) {
    // Each such character becomes one space, so "A\tB" prints as "A B" and a row keeps its six
    // columns on one line.
    std::string out;
    for (const char c : text) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// Runs body on the opened catalogue and returns body's result as the exit code. A missing --db is
// refused before anything is opened. A CatalogueError, from opening or from body, becomes one line
// on stderr and kExitFailure; other exceptions pass through. The store is local to this call, so
// body must not keep the reference it gets.
template <typename Body>
int WithCatalogue(const std::string& command, const std::string& db, Body body) {
    if (db.empty()) return WrongUse(command, "needs --db FILE");
    try {
        const auto store = OpenCatalogue(db, OpenMode::MustExist);
        return body(*store);
    } catch (const CatalogueError& e) {
        std::cerr << "lumoreco-server " << command << ": " << e.what() << "\n";
        return kExitFailure;
    }
}

// A number names a song by its identifier, anything else a file by its path.
bool IsIdentifier(const std::string& word, uint32_t& id) {
    // UINT32_MAX has ten digits, so a longer word cannot be an identifier, and ten digits cannot
    // overflow the 64-bit value below.
    if (word.empty() || word.size() > 10) return false;
    uint64_t value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still be too many: "4294967296" is one above UINT32_MAX and is therefore
    // taken as a path. 0 is refused too, which lets remove use it for "no song". Leading zeros are
    // accepted, so "007" is song 7.
    if (value == 0 || value > UINT32_MAX) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

// Each block adds one subcommand and the function that runs it. The option values sit behind a
// shared_ptr because CLI11 keeps only a plain reference to them and fills them while parsing,
// after this function has returned. The copy captured by run keeps them alive, so the returned
// commands must be kept until the program has been parsed and run.
std::vector<ServerCommand> DefineCatalogueCommands(CLI::App& program) {
    std::vector<ServerCommand> commands;
    {
        auto db = std::make_shared<std::string>();
        CLI::App* app = program.add_subcommand("list", "list the songs of a catalogue");
        app->footer(std::string("Lists the songs of the catalogue, one a line, tab-separated: id, title, "
                                "artist, album, source\n"
                                "file, fingerprint words."
                                "\n\n") +
                    "Exit codes: 0 done, 1 catalogue error, 2 wrong command line\n");
        CatalogueOption(app, *db);
        commands.push_back({app,
                            false,
                            [db] {
                                return WithCatalogue("list", *db, [](CatalogueStore& store) {
                                    // The column names are printed even for an empty catalogue, so
                                    // a reader can always skip one line.
                                    std::cout << "id\ttitle\tartist\talbum\tsource\twords\n";
                                    for (const SongListing& s : store.ListSongs()) {
                                        // Text fields go through Cell; the id and the word count
                                        // cannot contain a separator.
                                        std::cout << s.fields.id << "\t" << Cell(s.fields.title) << "\t"
                                                  << Cell(s.fields.artist) << "\t" << Cell(s.fields.album)
                                                  << "\t" << Cell(s.fields.path) << "\t" << s.words << "\n";
                                    }
                                    return kExitOk;
                                });
                            },
                            {}});
    }
    {
        struct RemoveOptions {
            std::string db;
            std::vector<std::string> songs;
        };
        auto o = std::make_shared<RemoveOptions>();
        CLI::App* app = program.add_subcommand("remove", "remove songs from a catalogue");
        app->footer(
            std::string(
                "Removes each song named by its id (as list shows it) or by its source file's path, with\n"
                "its signatures, learned claims and fingerprint."
                "\n\n") +
            "Exit codes: 0 done, 1 catalogue error, 2 wrong command line, 3 some songs not found\n");
        CatalogueOption(app, o->db);
        // A name without dashes makes this a positional argument, and the vector gathers every
        // such word.
        app->add_option("SONG", o->songs, "an id or a path");
        commands.push_back({app,
                            false,
                            [o] {
                                // Checked here and not by the parser, so that the refusal has the
                                // form of the other wrong uses; it comes before the catalogue is
                                // opened.
                                if (o->songs.empty()) return WrongUse("remove", "needs at least one SONG");
                                return WithCatalogue("remove", o->db, [&](CatalogueStore& store) {
                                    // A song that is not found is counted and the loop goes on, so
                                    // one wrong word does not keep the others from being removed.
                                    size_t missing = 0;
                                    for (const std::string& word : o->songs) {
                                        uint32_t id = 0;
                                        // "42" is looked up as song 42 even when a file of that
                                        // name exists; "./42" holds other characters and is looked
                                        // up as a path.
                                        if (!IsIdentifier(word, id)) {
                                            const auto byPath = store.SongOfPath(CataloguePath(word));
                                            id = byPath ? *byPath : 0;
                                        }
                                        // An identifier that is well formed but names no song
                                        // fails in RemoveSong, so it is reported like an unknown
                                        // path. Naming a song twice removes it once and counts the
                                        // second word as missing.
                                        if (id != 0 && store.RemoveSong(id)) {
                                            std::cerr << "removed " << id << " (" << word << ")\n";
                                        } else {
                                            std::cerr << "no song " << word << "\n";
                                            ++missing;
                                        }
                                    }
                                    // Decided after the last word: with two songs removed and one
                                    // missing, the two stay removed and the exit code is
                                    // kExitSomeSkipped.
                                    return missing != 0 ? kExitSomeSkipped : kExitOk;
                                });
                            },
                            {}});
    }
    {
        struct PruneOptions {
            std::string db;
            bool dryRun = false;
        };
        auto o = std::make_shared<PruneOptions>();
        CLI::App* app = program.add_subcommand("prune", "remove the songs whose source file is gone");
        app->footer(
            std::string(
                "Removes every song whose source file no longer exists (a file that exists but cannot be\n"
                "read stays). Run it where the files are, as add was."
                "\n\n") +
            "Exit codes: 0 done, 1 catalogue error, 2 wrong command line\n");
        CatalogueOption(app, o->db);
        TableFlag(app, "--dry-run", o->dryRun, "only say which songs would go");
        commands.push_back({app,
                            false,
                            [o] {
                                // Walks all songs and sorts them into gone and kept. The lines
                                // about songs and the closing totals go to stderr, and the exit
                                // code is the same whether or not a song was removed.
                                return WithCatalogue("prune", o->db, [&](CatalogueStore& store) {
                                    size_t removed = 0;
                                    size_t kept = 0;
                                    for (const SongListing& s : store.ListSongs()) {
                                        struct stat st {};
                                        // Only a file that is certainly not there: a folder that
                                        // cannot be read or a disk not mounted says nothing.
                                        if (::stat(s.fields.path.c_str(), &st) == 0 || errno != ENOENT) {
                                            ++kept;
                                            continue;
                                        }
                                        // A dry run stops at the first operand and never calls
                                        // RemoveSong. A song that RemoveSong does not find, for
                                        // instance because another process removed it since the
                                        // listing, counts neither as removed nor as kept.
                                        if (!o->dryRun && !store.RemoveSong(s.fields.id)) continue;
                                        std::cerr << (o->dryRun ? "would remove " : "removed ") << s.fields.id
                                                  << " (" << s.fields.path << ")\n";
                                        ++removed;
                                    }
                                    std::cerr << (o->dryRun ? "would remove " : "removed ") << removed
                                              << ", kept " << kept << "\n";
                                    return kExitOk;
                                });
                            },
                            {}});
    }
    {
        auto db = std::make_shared<std::string>();
        CLI::App* app = program.add_subcommand("stats", "show what a catalogue holds");
        app->footer("Exit codes: 0 done, 1 catalogue error, 2 wrong command line\n");
        CatalogueOption(app, *db);
        commands.push_back({app,
                            false,
                            [db] {
                                // One name and one value a line, separated by a tab, on stdout.
                                // Scripts can pick a line by its name, so a renamed first column
                                // breaks them.
                                return WithCatalogue("stats", *db, [](CatalogueStore& store) {
                                    const CatalogueStats s = store.Stats();
                                    std::cout << "songs\t" << s.songs << "\n"
                                              << "fingerprints\t" << s.fingerprints << "\n"
                                              << "fingerprint_words\t" << s.fingerprintWords << "\n"
                                              << "ingested_signatures\t" << s.ingestedSignatures << "\n"
                                              << "confirmed_signatures\t" << s.confirmedSignatures << "\n"
                                              << "claims\t" << s.claims << "\n"
                                              << "claiming_clients\t" << s.claimingClients << "\n"
                                              << "changes\t" << s.changes << "\n";
                                    return kExitOk;
                                });
                            },
                            {}});
    }
    {
        struct BackupOptions {
            std::string db;
            std::string to;
        };
        auto o = std::make_shared<BackupOptions>();
        CLI::App* app = program.add_subcommand("backup", "copy an SQLite catalogue while it is served");
        app->footer(
            "Copies the SQLite catalogue, as one consistent state, into the new file FILE (never over an\n"
            "existing one), while servers go on answering from it and add goes on writing. The copy is a\n"
            "catalogue of its own: serve it, or put it in the original's place while no server runs.\n"
            "A PostgreSQL catalogue is backed up with pg_dump (see server/README.md).\n\n"
            "Exit codes: 0 done, 1 catalogue error (or FILE exists), 2 wrong command line\n");
        CatalogueOption(app, o->db);
        TableOption(app, "--to", o->to, "the new file");
        commands.push_back({app,
                            false,
                            [o] {
                                // Refused before the catalogue is opened, so a forgotten --to
                                // costs no work.
                                if (o->to.empty()) return WrongUse("backup", "needs --to FILE");
                                return WithCatalogue("backup", o->db, [&](CatalogueStore& store) {
                                    // A copy that fails with a CatalogueError leaves through
                                    // WithCatalogue, so the line below is printed only after
                                    // BackUpTo has returned.
                                    store.BackUpTo(o->to);
                                    std::cerr << "backed up to " << o->to << "\n";
                                    return kExitOk;
                                });
                            },
                            {}});
    }
    return commands;
}

}  // namespace lumoreco::server
