#!/usr/bin/env python3
"""Fails when a source file includes from a layer it must not reach.

Every #include "..." of the tracked C and C++ files is resolved the way the compiler finds it
(beside the including file, then in the include folders the build gives the targets) and the
edge between the two files' layers is checked against ALLOWED. docs/ARCHITECTURE.md explains
the layers and why each edge exists; KNOWN_EXCEPTIONS are the debts still in the tree.

  check_layers.py [--root DIR] [--verbose]   check the tree (default: the repository of this file)
  check_layers.py --self-test                show that a planted violation is caught
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")

# Folder prefix -> layer. The longest matching prefix names a file's layer.
LAYERS = {
    "include/": "include",
    "src/interface/": "src/interface",
    "src/records/": "src/records",
    "src/engine/": "src/engine",
    "src/protocol/": "src/protocol",
    "src/os/": "src/os",
    "src/platform/": "src/platform",
    "src/shell/": "src/shell",
    "src/capi/": "src/capi",
    "common/": "common",
    "toolkit/": "toolkit",
    "companions/": "companions",
    "fingerprint/": "fingerprint",
    "server/src/cli/": "server/cli",
    "server/src/http/": "server/http",
    "server/src/service/": "server/service",
    "server/src/matching/": "server/matching",
    "server/src/catalogue/": "server/catalogue",
    "server/src/wire/": "server/wire",
    "server/src/ingest/": "server/ingest",
    "server/src/metrics/": "server/metrics",
    "server/": "server/main",
    "cli/": "cli",
    "python/": "python",
    "tests/": "tests",
    "bench/": "bench",
    "fuzz/": "fuzz",
    "tools/": "tools",
    "scripts/": "scripts",
}

# The include folders the build gives its targets (target_include_directories in the
# CMakeLists.txt files). A name is looked up in the including file's folder first, then here,
# folders of the including file's own top folder before the others (a server file's name is
# looked up under server/src before src).
INCLUDE_ROOTS = [
    "include",
    "src",
    "src/os/include",
    "src/platform",
    "common/include",
    "toolkit/include",
    "companions/http/include",
    "fingerprint/include",
    "fingerprint/src",
    "fingerprint/engine",
    "server/src",
    "cli",
    "tests/support",
    "tests/doubles",
    "tests/scripted_engine",
    "tests/server",
    "tests/cli",
    "tests/capi",
    "tests/companions",
]

# Layer -> the other layers its files may include. A layer always reaches its own files.
# Tests, benchmarks and fuzz targets drive the parts from outside and may include any of them;
# no product layer includes from them.
PRODUCT = {
    "include", "src/interface", "src/records", "src/engine", "src/protocol", "src/os",
    "src/platform", "src/shell", "src/capi", "common", "toolkit", "companions", "fingerprint",
    "server/cli", "server/http", "server/service", "server/matching", "server/catalogue",
    "server/wire", "server/ingest", "server/metrics", "server/main", "cli", "tools",
}
ALLOWED = {
    # The formats and shared rules: the bottom of everything, they include nothing of ours.
    "common": set(),
    "include": set(),
    # What the programs that take paths and options from a user share; never the library's.
    "toolkit": {"common"},
    # The system seam and the companions' interfaces.
    "src/os": {"common"},
    "src/platform": set(),
    # The client's core, bottom up: records, then the wire and the engine side by side, then
    # the drivers; the two exported faces sit on the drivers.
    "src/records": {"common", "src/os", "src/platform"},
    "src/protocol": {"common", "src/os", "src/platform", "src/records"},
    "src/engine": {"common", "src/os", "src/platform", "src/records"},
    "src/interface": {"include", "common", "src/os", "src/platform", "src/records",
                      "src/protocol", "src/engine"},
    "src/shell": {"include", "src/interface", "src/os", "src/platform", "common"},
    "src/capi": {"include", "src/interface", "src/records", "src/os", "src/platform", "common"},
    # Companions implement the platform interfaces.
    "companions": {"src/platform", "src/os", "common"},
    # The fingerprint library and the engine program: the formats only.
    "fingerprint": {"common"},
    # The server, bottom up: matching and metrics; the catalogue (it stores the index's
    # content hash); the wire; the answer rules; HTTP; ingest; the commands; main().
    "server/matching": {"common"},
    "server/metrics": {"common"},
    "server/catalogue": {"common", "server/matching"},
    "server/wire": {"common", "server/matching"},
    "server/service": {"common", "server/matching", "server/metrics", "server/catalogue",
                       "server/wire"},
    "server/http": {"common", "server/matching", "server/metrics", "server/wire",
                    "server/service"},
    # Ingest reads tags through the companions' tag interface and fingerprints with the
    # fingerprint library, as the engine does.
    "server/ingest": {"common", "toolkit", "fingerprint", "src/platform", "server/catalogue",
                      "server/matching"},
    "server/cli": {"common", "toolkit", "fingerprint", "server/matching", "server/metrics",
                   "server/catalogue", "server/wire", "server/service", "server/http",
                   "server/ingest"},
    "server/main": {"server/cli"},
    # The tool: the public C interface, the shared helpers, the fingerprint library for its
    # own fingerprint command, and the HTTP companion's exported last-error call.
    "cli": {"include", "common", "toolkit", "fingerprint", "companions"},
    "tools": {"common"},
}
for outside in ("tests", "bench", "fuzz"):
    ALLOWED[outside] = PRODUCT | {"tests"}

# Edges of today's tree that should not exist, file by file. Each is a debt named in
# docs/ARCHITECTURE.md; a new include of the same kind fails until it is decided. None is left.
KNOWN_EXCEPTIONS = {}

INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    best = None
    for prefix, layer in LAYERS.items():
        if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, layer)
    return best[1] if best else None


def source_files(root):
    """The tracked sources when root is a git tree, otherwise every source under root."""
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True,
                                check=True).stdout.decode().split("\0")
        if os.path.isdir(os.path.join(root, ".git")) or os.path.isfile(
                os.path.join(root, ".git")):
            return sorted(f for f in listed if f.endswith(SOURCE_SUFFIXES))
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(found)


def resolve(including, name, known):
    top = including.split("/")[0]
    candidates = [os.path.normpath(os.path.join(os.path.dirname(including), name))]
    roots = sorted(INCLUDE_ROOTS, key=lambda r: r.split("/")[0] != top)
    candidates += [root + "/" + name for root in roots]
    for candidate in candidates:
        candidate = candidate.replace(os.sep, "/")
        if candidate in known:
            return candidate
    return None


def check(root, verbose=False, out=sys.stdout):
    files = source_files(root)
    known = set(files)
    violations, used_exceptions, unresolved = [], set(), []
    for path in files:
        source_layer = layer_of(path)
        if source_layer is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE_LINE.match(line)
                if not match:
                    continue
                target = resolve(path, match.group(1), known)
                if target is None:
                    unresolved.append(f"{path}:{number}: {match.group(1)}")
                    continue
                target_layer = layer_of(target)
                if target_layer in (None, source_layer):
                    continue
                if target_layer in ALLOWED.get(source_layer, set()):
                    continue
                if (path, target) in KNOWN_EXCEPTIONS:
                    used_exceptions.add((path, target))
                    continue
                violations.append(f"{path}:{number}: {source_layer} must not include "
                                  f"{target} ({target_layer})")
    for line in violations:
        print(line, file=out)
    for pair in sorted(set(KNOWN_EXCEPTIONS) - used_exceptions):
        # A paid debt: the exception can go. Not a failure, so that paying it lands alone.
        print(f"note: known exception no longer needed: {pair[0]} -> {pair[1]}", file=out)
    if verbose:
        for pair in sorted(used_exceptions):
            print(f"known exception: {pair[0]} -> {pair[1]}: {KNOWN_EXCEPTIONS[pair]}", file=out)
        for line in unresolved:
            print(f"not in the tree (generated or a system header): {line}", file=out)
    print(f"{len(files)} files, {len(violations)} layer violation(s), "
          f"{len(used_exceptions)} known exception(s)", file=out)
    return not violations


def self_test():
    """A tiny tree: allowed edges and an exception pass, each planted violation fails."""
    def tree(files):
        folder = tempfile.mkdtemp(prefix="layers-")
        for path, text in files.items():
            full = os.path.join(folder, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as handle:
                handle.write(text)
        return folder

    clean = {
        "common/include/common/WireFormat.h": "",
        "src/records/RecoItem.h": '#include "common/WireFormat.h"\n',
        "src/engine/ExchangeFile.h": '#include "records/RecoItem.h"\n',
        "src/protocol/QueryLines.h": '#include "records/RecoItem.h"\n',
        "src/protocol/TextCodec.h": "",
        "src/interface/Batch.cpp": '#include "engine/ExchangeFile.h"\n#include "protocol/QueryLines.h"\n',
        "server/src/wire/WireCodec.cpp": '#include "common/TextCodec.h"\n',
        "common/include/common/TextCodec.h": "",
        "server/src/wire/Frame.h": '#include "common/WireFormat.h"\n',
        "fingerprint/engine/ExchangeFile.h": '#include "common/WireFormat.h"\n',
        "toolkit/include/toolkit/FolderWalk.h": '#include "common/WireFormat.h"\n',
        "cli/Walk.cpp": '#include "toolkit/FolderWalk.h"\n',
        "tests/engine/Test.cpp": '#include "engine/ExchangeFile.h"\n',
    }
    planted = {
        "protocol reaches the engine":
            {"src/protocol/Query.cpp": '#include "engine/ExchangeFile.h"\n'},
        "protocol reaches the drivers, path relative":
            {"src/protocol/Query.cpp": '#include "../interface/Batch.cpp"\n'},
        "server uses the client's core":
            {"server/src/service/S.cpp": '#include "records/RecoItem.h"\n'},
        "a product layer includes a test": {"src/records/X.h": '#include "engine/Test.cpp"\n',
                                            "tests/support/engine/Test.cpp": ""},
        "the server's wire reaches the client's codec":
            {"server/src/wire/Codec.cpp": '#include "protocol/TextCodec.h"\n'},
        "the engine program reaches the client's record":
            {"fingerprint/engine/Jobs.cpp": '#include "records/RecoItem.h"\n'},
        "the library reaches the tools' helpers":
            {"src/records/Walk.cpp": '#include "toolkit/FolderWalk.h"\n'},
        "the formats reach the tools' helpers":
            {"common/src/Walk.cpp": '#include "toolkit/FolderWalk.h"\n'},
        "the core reaches the server's wire":
            {"src/interface/Y.cpp": '#include "wire/Frame.h"\n'},
    }
    ok = True
    quiet = open(os.devnull, "w", encoding="utf-8")
    if not check(tree(clean), out=quiet):
        print("self-test: the clean tree failed")
        ok = False
    for what, extra in planted.items():
        if check(tree({**clean, **extra}), out=quiet):
            print(f"self-test: not caught: {what}")
            ok = False
    quiet.close()
    print("self-test " + ("passed" if ok else "FAILED"))
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.normpath(
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")))
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return 0 if self_test() else 1
    return 0 if check(args.root, args.verbose) else 1


if __name__ == "__main__":
    sys.exit(main())
