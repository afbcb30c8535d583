#!/usr/bin/env python3
"""Checks a Windows folder as it would ship, from the outside (objdump on the Linux side):

  - LumoRecoSong.dll exports exactly the members of VQ_CRecoSong and nothing else, and lumoreco.dll
    (when present) exactly the functions of the C interface;
  - every DLL and program in it imports only from Windows' own DLLs and from files of the folder,
    so the folder needs nothing installed beside it (no compiler runtime DLLs);
  - the folder carries the licence and the notices of what it links statically.
"""

import argparse
import os
import re
import subprocess
import sys

# The class's whole public face, as the exported header declares it.
CLASS = "VQ_CRecoSong"
MEMBERS = {"SetInfo", "GetFPTimeAndInfo", "RecoSongs", "RecoSongs2", "RecoSongByFp", "operator="}

# The C interface's functions, read from the header that declares them, so the check follows the
# interface as it grows.
C_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "lumoreco.h")
with open(C_HEADER, encoding="utf-8") as header:
    C_FUNCTIONS = set(re.findall(r"LUMORECO_C_API\b[^;(]*?\b(lumoreco_\w+)\s*\(", header.read()))

# Windows' own DLLs that our files may import from.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "bcrypt.dll",
               "ole32.dll", "winhttp.dll", "ws2_32.dll", "shell32.dll", "shlwapi.dll"}


def private_header(objdump, path):
    return subprocess.run([objdump, "-p", path], check=True, stdout=subprocess.PIPE).stdout.decode()


def exports(dump):
    names = []
    table = False
    for line in dump.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            table = True
            continue
        if table:
            match = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
            if not match:
                break
            names.append(match.group(1))
    return names


def imports(dump):
    return [m.group(1) for m in re.finditer(r"DLL Name: (\S+)", dump)]


def demangle(names):
    done = subprocess.run(["c++filt"], input="\n".join(names).encode(), check=True,
                          stdout=subprocess.PIPE)
    return done.stdout.decode().splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--shipped", action="store_true",
                        help="the folder is the installed one a player ships: it must also carry the "
                             "licence and the notices, which the build folder does not")
    parser.add_argument("folder")
    args = parser.parse_args()
    failed = []

    def check(condition, what):
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            failed.append(what)

    files = sorted(f for f in os.listdir(args.folder) if f.lower().endswith((".dll", ".exe")))
    check("LumoRecoSong.dll" in files and "recoEngine.exe" in files,
          "the folder holds LumoRecoSong.dll and recoEngine.exe: %s" % files)
    if args.shipped:
        notices = [n for n in ("LICENSE", "THIRD-PARTY-NOTICES.txt")
                   if os.path.isfile(os.path.join(args.folder, n))]
        check(len(notices) == 2 and os.path.isdir(os.path.join(args.folder, "licenses")),
              "the folder carries the licence, the third-party notices and licenses/: %s" % notices)
    own = {f.lower() for f in files}
    for name in files:
        dump = private_header(args.objdump, os.path.join(args.folder, name))
        foreign = [d for d in imports(dump) if d.lower() not in SYSTEM_DLLS and d.lower() not in own]
        check(not foreign, "%s imports only from Windows and the folder%s"
              % (name, (": not " + ", ".join(foreign)) if foreign else ""))
        if name == "LumoRecoSong.dll":
            readable = demangle(exports(dump))
            members = set()
            strangers = []
            for symbol in readable:
                match = re.match(re.escape(CLASS) + r"::(operator=|\w+)\(", symbol)
                if match:
                    members.add(match.group(1))
                else:
                    strangers.append(symbol)
            check(not strangers, "LumoRecoSong.dll exports nothing but the class's members%s"
                  % ((": " + "; ".join(strangers)) if strangers else ""))
            check(members == MEMBERS and len(readable) == len(MEMBERS),
                  "LumoRecoSong.dll exports each member once: %s" % ", ".join(sorted(members)))
        if name == "lumoreco.dll":
            names = exports(dump)
            check(set(names) == C_FUNCTIONS and len(names) == len(C_FUNCTIONS),
                  "lumoreco.dll exports the C interface and nothing else: %s" % ", ".join(sorted(names)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
