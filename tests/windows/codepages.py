#!/usr/bin/env python3
"""The Windows folder as players on systems of three ANSI code pages use it (cp1252, cp1251,
cp932; Wine takes the code page from the locale): the DLLs in a folder with Cyrillic and Japanese
in its name, %TMP% likewise, against the Linux recognition server whose catalogue has titles in
all three scripts.

  exact copies, re-encoded copies -> recognised (by signature, by fingerprint through the engine),
                                     titles in the player's code page, '?' for what it lacks
  cp932: a file named with trail bytes of the value of '\\' -> the query's name field is the
                                     whole name
  %TMP% of 245 characters         -> still recognised (its short form is used)
  %TMP% beyond MAX_PATH           -> the batch fails (the engine cannot run), not "not recognised"
"""

import argparse
import base64
import http.server
import os
import shutil
import subprocess
import sys
import threading

from blackbox import parse_rows, start_server
from winetest import Failures, encode, run_wine, windows_path

LOCALES = [("en_US", "cp1252"), ("ru_RU", "cp1251"), ("ja_JP", "cp932")]
SONGS = [("Caf\u00e9 D\u00e9j\u00e0 Vu", "Les G\u00e9n\u00e9rateurs"),
         ("\u0423\u0442\u0440\u043e \u043d\u0430\u0434 \u0440\u0435\u043a\u043e\u0439", "\u0413\u0435\u043d\u0435\u0440\u0430\u0442\u043e\u0440\u044b"),
         ("\u671d\u306e\u6b4c", "\u767a\u751f\u5668")]
APP_FOLDER = "\u041f\u043b\u0435\u0435\u0440 \u30d7\u30ec\u30fc\u30e4\u30fc"
TMP_FOLDER = "\u0412\u0440\u0435\u043c\u0435\u043d\u043d\u044b\u0435 \u4e00\u6642"
# "ソ表.mp3": both characters end in the byte 0x5C in cp932.
TRAIL_BYTE_NAME = "\u30bd\u8868.mp3"


class Recorder(http.server.BaseHTTPRequestHandler):
    """Keeps every decoded query and answers "not found" for each of its lines."""

    queries = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        text = base64.b64decode(body[: len(body) // 4 * 4]).split(b"\0")[0]
        Recorder.queries.append(text)
        answer = b"2\n" * text.count(b"%0D%0A") + b"\0"
        answer += b"=" * (-len(answer) % 3)
        encoded = base64.b64encode(answer)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(encoded)))
        self.end_headers()
        self.wfile.write(encoded)

    def log_message(self, *args):
        pass


def name_fields(query):
    """The name field (the last meta value) of each query line."""
    names = []
    for line in query.split(b"%0D%0A"):
        if b"%09sig=" in line:
            names.append(line[: line.rindex(b"%09sig=")].rsplit(b"|", 1)[1])
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--dll-dir", required=True)
    parser.add_argument("--player", required=True)
    parser.add_argument("--linux-bin", required=True)
    parser.add_argument("--locales", required=True, help="compiled locales (LOCPATH)")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "catalogue"))
    musicgen = os.path.join(args.linux_bin, "lumoreco-musicgen")
    server = os.path.join(args.linux_bin, "lumoreco-server")
    catalogue = []
    for i, (title, artist) in enumerate(SONGS):
        wav = os.path.join(work, "song%d.wav" % i)
        subprocess.run([musicgen, "--seed", str(301 + i), "--seconds", "40", "--out", wav], check=True)
        mp3 = os.path.join(work, "catalogue", "song%d.mp3" % i)
        encode(wav, mp3, "-b:a", "192k", "-metadata", "title=" + title, "-metadata", "artist=" + artist)
        catalogue.append(mp3)
    db = os.path.join(work, "catalogue.db")
    subprocess.run([server, "add", "--db", db, os.path.join(work, "catalogue")], check=True,
                   stdout=subprocess.DEVNULL)

    def reencoded(i, quality, folder):
        # Each quality gives other bytes, so the server has not learned its signature yet.
        path = os.path.join(folder, "song%d-q%d.ogg" % (i, quality))
        encode(catalogue[i], path, "-c:a", "libvorbis", "-q:a", str(quality))
        return path

    def place_app(base):
        app = os.path.join(base, APP_FOLDER)
        os.makedirs(app)
        for name in os.listdir(args.dll_dir):
            if name.lower().endswith((".dll", ".exe")):
                shutil.copy2(os.path.join(args.dll_dir, name), app)
        shutil.copy2(args.player, app)
        return os.path.join(app, os.path.basename(args.player))

    def run(player, url, files, locale, tmp):
        env = dict(os.environ, LANG=locale + ".UTF-8", LC_ALL=locale + ".UTF-8", LOCPATH=args.locales,
                   BLACKBOX_TMP=windows_path(tmp))
        code, out, err = run_wine(args.wine, player, [url] + [windows_path(f) for f in files],
                                  timeout=240, env=env)
        sys.stdout.write(out)
        sys.stderr.write(err)
        return code, parse_rows(out)

    process, port = start_server(server, db, work)
    failures = Failures()
    try:
        url = "http://127.0.0.1:%d/" % port
        for quality, (locale, codec) in enumerate(LOCALES, start=1):
            base = os.path.join(work, codec)
            music = os.path.join(base, "music")
            tmp = os.path.join(base, TMP_FOLDER)
            os.makedirs(music)
            os.makedirs(tmp)
            player = place_app(base)
            files = []
            for i in range(len(SONGS)):
                exact = os.path.join(music, "song%d.mp3" % i)
                shutil.copy2(catalogue[i], exact)
                files += [exact, reencoded(i, quality, music)]
            code, rows = run(player, url, files, locale, tmp)
            failures.check(code == 0 and len(rows) == len(files), "%s: the batch ran" % codec)
            if len(rows) == len(files):
                for i, (title, artist) in enumerate(SONGS):
                    expected = (title.encode(codec, "replace"), artist.encode(codec, "replace"))
                    for row, outcome in ((rows[2 * i], 1), (rows[2 * i + 1], 2)):
                        got = (row["title"].encode("latin-1"), row["artist"].encode("latin-1"))
                        failures.check(row["found"] and row["outcome"] == outcome and got == expected,
                                       "%s: %s by %s, outcome %d, got %r" % (
                                           codec, expected[0], "signature" if outcome == 1 else
                                           "fingerprint", outcome, got))
            failures.check(os.path.exists(os.path.join(tmp, "fp0")),
                           "%s: the exchange file lies in the foreign %%TMP%%" % codec)

        # The name field of a cp932 name whose trail bytes have the value of '\'.
        recorder = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=recorder.serve_forever, daemon=True).start()
        try:
            base = os.path.join(work, "names")
            os.makedirs(base)
            named = os.path.join(base, TRAIL_BYTE_NAME)
            shutil.copy2(catalogue[0], named)
            code, rows = run(place_app(base), "http://127.0.0.1:%d/" % recorder.server_address[1],
                             [named], "ja_JP", base)
            names = [n for q in Recorder.queries for n in name_fields(q)]
            failures.check(code == 0 and names == [TRAIL_BYTE_NAME.encode("cp932")],
                           "cp932: the name field of %r is the whole name, got %r" % (
                               TRAIL_BYTE_NAME, names))
        finally:
            recorder.shutdown()

        # %TMP% near and beyond the path limit, with a file the engine must see.
        base = os.path.join(work, "long")
        os.makedirs(base)
        player = place_app(base)
        near = os.path.join(base, "t" * (245 - len(windows_path(base)) - 1))
        beyond = os.path.join(base, "u" * 200, "v" * 100)
        os.makedirs(near)
        os.makedirs(beyond)
        code, rows = run(player, url, [reencoded(0, 5, base)], "en_US", near)
        failures.check(code == 0 and len(rows) == 1 and rows[0]["found"] and rows[0]["outcome"] == 2,
                       "a %%TMP%% of %d characters: recognised by fingerprint" % len(windows_path(near)))
        code, rows = run(player, url, [catalogue[1], reencoded(0, 6, base)], "en_US", beyond)
        failures.check(code == 1 and len(rows) == 2 and rows[0]["found"] and not rows[1]["found"],
                       "a %TMP% beyond MAX_PATH: the batch fails, the signature's answer stays")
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
