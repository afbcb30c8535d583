#!/usr/bin/env python3
"""A player under Wine against the Linux recognition server: the Windows folder (LumoRecoSong.dll,
its companion DLLs and the real recoEngine.exe) copied on its own beside a small player program,
asking lumoreco-server on 127.0.0.1 about audio made on the Linux side.

  exact copy of a catalogue file   -> recognised by its signature (outcome 1)
  re-encoded catalogue song        -> recognised by its fingerprint (outcome 2), and on the
                                      second run by its signature (the server learned it)
  song the catalogue lacks         -> not found
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from winetest import Failures, encode, run_wine, windows_path


def parse_rows(text):
    rows = []
    for line in text.splitlines():
        fields = line.split("\t")
        if len(fields) == 7 and fields[0] in ("0", "1"):
            rows.append({"found": fields[0] == "1", "outcome": int(fields[1]),
                         "answer": int(fields[2]), "words": int(fields[3]), "title": fields[4],
                         "artist": fields[5], "album": fields[6]})
    return rows


def start_server(server, catalogue, work):
    port_file = os.path.join(work, "port")
    log = open(os.path.join(work, "server.log"), "wb")
    process = subprocess.Popen([server, "serve", "--db", catalogue, "--listen", "127.0.0.1:0",
                                "--port-file", port_file, "--threads", "2"],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            with open(port_file) as f:
                return process, int(f.read().strip())
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    raise SystemExit("blackbox: lumoreco-server did not start (see %s)" % log.name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--dll-dir", required=True, help="folder with the DLLs and recoEngine.exe")
    parser.add_argument("--player", required=True)
    parser.add_argument("--linux-bin", required=True, help="lumoreco-server, lumoreco-musicgen")
    parser.add_argument("--work", required=True, help="scratch folder (emptied first)")
    parser.add_argument("--c-program", help="the C interface's test program, run on a batch too")
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The Windows folder as a player would ship it: nothing but its own files and the player.
    app = os.path.join(work, "app")
    os.makedirs(app)
    for name in os.listdir(args.dll_dir):
        if name.lower().endswith((".dll", ".exe")):
            shutil.copy2(os.path.join(args.dll_dir, name), app)
    shutil.copy2(args.player, app)
    player = os.path.join(app, os.path.basename(args.player))
    if args.c_program:
        shutil.copy2(args.c_program, app)
        c_program = os.path.join(app, os.path.basename(args.c_program))

    musicgen = os.path.join(args.linux_bin, "lumoreco-musicgen")
    server = os.path.join(args.linux_bin, "lumoreco-server")
    for folder in ("wav", "catalogue", "exact", "reencoded", "unknown"):
        os.makedirs(os.path.join(work, folder))

    def song(seed, name):
        path = os.path.join(work, "wav", name + ".wav")
        subprocess.run([musicgen, "--seed", str(seed), "--seconds", "40", "--out", path], check=True)
        return path

    titles = ["Morning Scale", "Bassline Walk"]
    for i, title in enumerate(titles):
        encode(song(101 + i, "song%d" % i), os.path.join(work, "catalogue", "song%d.mp3" % i),
               "-b:a", "192k", "-metadata", "title=" + title, "-metadata", "artist=The Generators",
               "-metadata", "album=Seeded")
    exact = os.path.join(work, "exact", "song0.mp3")
    shutil.copy2(os.path.join(work, "catalogue", "song0.mp3"), exact)
    reencoded = os.path.join(work, "reencoded", "song1.ogg")
    encode(os.path.join(work, "catalogue", "song1.mp3"), reencoded, "-c:a", "libvorbis", "-q:a", "2")
    # A re-encode the class's runs never sent, so the C interface's batch needs its fingerprint.
    reencoded_c = os.path.join(work, "reencoded", "song1-c.ogg")
    encode(os.path.join(work, "catalogue", "song1.mp3"), reencoded_c, "-c:a", "libvorbis", "-q:a", "4")
    unknown = os.path.join(work, "unknown", "stranger.mp3")
    encode(song(901, "stranger"), unknown, "-b:a", "160k", "-metadata", "title=Stranger")

    catalogue = os.path.join(work, "catalogue.db")
    subprocess.run([server, "add", "--db", catalogue, os.path.join(work, "catalogue")], check=True,
                   stdout=subprocess.DEVNULL)
    process, port = start_server(server, catalogue, work)
    failures = Failures()
    try:
        url = "http://127.0.0.1:%d/" % port
        files = [windows_path(p) for p in (exact, reencoded, unknown)]
        runs = []
        for attempt in (1, 2):
            started = time.monotonic()
            code, out, err = run_wine(args.wine, player, [url] + files, timeout=240)
            print("run %d: exit %d in %.1f s" % (attempt, code, time.monotonic() - started))
            sys.stdout.write(out)
            sys.stderr.write(err)
            failures.check(code == 0, "run %d: RecoSongs2 returned true" % attempt)
            rows = parse_rows(out)
            failures.check(len(rows) == 3, "run %d: one row per file" % attempt)
            runs.append(rows if len(rows) == 3 else None)
        first, second = runs
        if first:
            failures.check(first[0]["found"] and first[0]["outcome"] == 1
                           and first[0]["title"] == "Morning Scale"
                           and first[0]["artist"] == "The Generators",
                           "exact copy recognised by its signature")
            failures.check(first[1]["found"] and first[1]["outcome"] == 2
                           and first[1]["title"] == "Bassline Walk" and first[1]["words"] > 200,
                           "re-encoded song recognised by its fingerprint")
            failures.check(not first[2]["found"] and first[2]["title"] == "",
                           "unknown song not found")
        if second:
            failures.check(second[0]["found"] and second[0]["outcome"] == 1,
                           "second run: exact copy by its signature")
            failures.check(second[1]["found"] and second[1]["outcome"] == 1
                           and second[1]["title"] == "Bassline Walk",
                           "second run: re-encoded song by its signature")
            failures.check(not second[2]["found"], "second run: unknown song not found")
        if args.c_program:
            code, out, err = run_wine(args.wine, c_program,
                                      [url, windows_path(exact), "Morning Scale", windows_path(reencoded_c),
                                       "Bassline Walk", windows_path(unknown)], timeout=240)
            sys.stdout.write(out)
            sys.stderr.write(err)
            failures.check(code == 0, "lumoreco.dll: the C program's batch and stored fingerprint")
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
    if not failures.items:
        shutil.rmtree(work, ignore_errors=True)
    return failures.exit_code()


if __name__ == "__main__":
    sys.exit(main())
