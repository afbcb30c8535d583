#!/usr/bin/env python3
"""Tagged audio made on the Linux side for the Windows companion tests, then one command (the test
program under Wine), which finds the folder, as Windows names it, in LUMORECO_TEST_AUDIO_DIR.

  tag_fixtures.py --work DIR -- COMMAND...

Files: song.EXT for mp3, ogg, opus, flac, m4a and wma, 3.5 s, with the title, artist and album
below (UTF-8 in the files); empty.mp3 (no bytes) and text.mp3 (not audio)."""

import argparse
import os
import shutil
import subprocess
import sys

from winetest import windows_path

TITLE = "Caf\u00e9 \u00dcn\u00ef \u65e5\u672c"
ARTIST = "Art\u00efst"
ALBUM = "Alb\u00fcm"

FORMATS = {
    "mp3": ["-c:a", "libmp3lame", "-b:a", "128k"],
    "ogg": ["-c:a", "libvorbis"],
    "opus": ["-c:a", "libopus"],
    "flac": ["-c:a", "flac"],
    "m4a": ["-c:a", "aac"],
    "wma": ["-c:a", "wmav2"],
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    for extension, encoder in FORMATS.items():
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=3.5",
                        "-metadata", "title=" + TITLE, "-metadata", "artist=" + ARTIST,
                        "-metadata", "album=" + ALBUM] + encoder
                       + [os.path.join(args.work, "song." + extension)], check=True)
    open(os.path.join(args.work, "empty.mp3"), "wb").close()
    with open(os.path.join(args.work, "text.mp3"), "w") as f:
        f.write("not audio at all\n" * 100)
    env = dict(os.environ, LUMORECO_TEST_AUDIO_DIR=windows_path(args.work))
    code = subprocess.run(command, stdin=subprocess.DEVNULL, env=env, timeout=300).returncode
    if code == 0:
        shutil.rmtree(args.work, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
