/*
 * Joins the tool's help pages at compile time and hands out pointers to them. The exit codes and
 * the options that identify and recheck share are macros that expand to string literals, so the
 * compiler merges them with the text around them into one constant array per page. HelpText picks
 * a page by command and VersionText gives the version line; both return static storage, which the
 * caller must neither free nor change.
 */
#include "HelpText.h"

namespace lumoreco::cli {
namespace {

// A macro and not a constant, because only literals that stand side by side are joined; a const
// char array could not be placed inside the pages below. The last row ends in a newline, so a page
// can end with it.
#define LUMORECO_EXIT_CODES                                                               \
    "Exit codes:\n"                                                                       \
    "  0  every file got an answer (recognised or not found)\n"                           \
    "  1  some files failed (a batch or engine run, a tag write, an unreadable folder)\n" \
    "  2  the command line is wrong\n"                                                    \
    "  3  a PATH does not exist (nothing is recognised)\n"                                \
    "  4  no server address: give --server URL or set LUMORECO_SERVER\n"                  \
    "  5  the server could not be reached; the run stops there\n"                         \
    "  6  the fingerprint store cannot be opened or written\n"

// LUMORECO_VERSION has to be a string literal itself, or the joining fails to compile. It lands
// between "lumoreco," and ",cli)", so the default of --info reads as one comma-separated value
// even though the row is split here.
#define LUMORECO_COMMON_OPTIONS                                                                       \
    "  --server URL        recognition server (default: $LUMORECO_SERVER); \"HOST:PORT\" means\n"     \
    "                      http://HOST:PORT/\n"                                                       \
    "  --info A,B,C        the three texts every query carries (default lumoreco," LUMORECO_VERSION   \
    ",cli)\n"                                                                                         \
    "  --store FILE        fingerprint store (default $XDG_DATA_HOME/lumoreco/fingerprints.sqlite,\n" \
    "                      else ~/.local/share/lumoreco/fingerprints.sqlite)\n"                       \
    "  --json              one JSON object per file on stdout instead of the table\n"                 \
    "  --with-fingerprint  add the 256 fingerprint words to each JSON object\n"                       \
    "  --write-tags        write the recognised title, artist and album into the files\n"             \
    "  --dry-run           with --write-tags: list the changes, write nothing\n"                      \
    "  -v, --verbose       transport statistics after every batch or file\n"                          \
    "  -h, --help          this help\n"

const char kGeneral[] =
    "lumoreco: identify the songs behind your audio files.\n"
    "\n"
    "Usage: lumoreco COMMAND [OPTIONS] PATH...\n"
    "\n"
    "Commands:\n"
    "  identify   recognise files and folders through the recognition server\n"
    "  recheck    ask again with the fingerprints kept by an earlier identify\n"
    "\n"
    "lumoreco COMMAND --help shows the options of a command. Options take their value as\n"
    "--name VALUE or --name=VALUE.\n"
    "\n" LUMORECO_EXIT_CODES;

// --batch stands outside the shared block because the recheck page does not list it; its row keeps
// the same columns as the shared rows that follow.
const char kIdentify[] =
    "Usage: lumoreco identify [OPTIONS] PATH...\n"
    "\n"
    "Walks the files and folders given (audio files by their extension, in any case), sorts them\n"
    "and recognises them in batches: first by a signature of the file's bytes, then by an audio\n"
    "fingerprint for the files the signature did not settle. Every fingerprint that recognises a\n"
    "song is kept in the fingerprint store for `lumoreco recheck`.\n"
    "\n"
    "Output: a table on stdout (file, title, artist, album, and what settled the file: signature,\n"
    "fingerprint, not found, failed) and a summary on stderr; a progress bar on stderr when it is\n"
    "a terminal.\n"
    "\n"
    "Options:\n"
    "  --batch N           files per batch (default 100, at most 10000)\n" LUMORECO_COMMON_OPTIONS
    "\n" LUMORECO_EXIT_CODES;

const char kRecheck[] =
    "Usage: lumoreco recheck [OPTIONS] PATH...\n"
    "\n"
    "Asks the server about each file with the fingerprint that an earlier identify kept, without\n"
    "running the fingerprint engine. A file with no stored fingerprint, or whose size or\n"
    "modification time changed since, is fingerprinted afresh; so is every file with --engine.\n"
    "\n"
    "Options:\n"
    "  --engine            fingerprint every file afresh\n" LUMORECO_COMMON_OPTIONS "\n" LUMORECO_EXIT_CODES;

}  // namespace

const char* HelpText(Command command) {
    // There is no default label, so a compiler that checks switches over enums can report a
    // command added without a case. Such a command leaves the switch as kNone does and gets the
    // general page.
    switch (command) {
        case Command::kIdentify:
            return kIdentify;
        case Command::kRecheck:
            return kRecheck;
        case Command::kNone:
            break;
    }
    return kGeneral;
}

const char* VersionText() { return "lumoreco " LUMORECO_VERSION "\n"; }

}  // namespace lumoreco::cli
