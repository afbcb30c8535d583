#!/usr/bin/env python3
"""The Windows recoEngine.exe under Wine against the Linux one, over the same audio made on the
Linux side in every format the formats table names: the 256 fingerprint words of every record must
be equal. Also what the Windows engine does to the exchange file itself: it is replaced whole
(no file of its own left in the folder), a malformed one is left exactly as it was, and an
engine stopped half way (Ctrl+C, which Wine delivers for SIGINT) removes its half-written
replacement and leaves the original alone."""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import time

from winetest import Failures, encode, run_wine, windows_path

RECORD = 2720
PATH_OFFSET = 2288
FP_OFFSET = 1256

FORMATS = [
    ("wav", []),
    ("mp3", ["-b:a", "128k"]),
    ("ogg", ["-c:a", "libvorbis", "-q:a", "3"]),
    ("opus", ["-c:a", "libopus", "-b:a", "64k"]),
    ("m4a", ["-c:a", "aac", "-b:a", "128k"]),
    ("flac", []),
    ("wma", ["-c:a", "wmav2", "-b:a", "128k"]),
    ("aiff", []),
    ("mka", ["-c:a", "libvorbis"]),
]


def exchange_file(path, audio_paths):
    records = b""
    for audio in audio_paths:
        record = bytearray(RECORD)
        name = audio.encode("latin-1")
        record[PATH_OFFSET:PATH_OFFSET + len(name)] = name
        records += bytes(record)
    with open(path, "wb") as f:
        f.write(struct.pack("<I", len(audio_paths)) + records)


def fingerprints(path):
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack("<I", data[:4])[0]
    return [struct.unpack("<256I", data[4 + RECORD * i + FP_OFFSET:4 + RECORD * i + FP_OFFSET + 1024])
            for i in range(count)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--windows-engine", required=True)
    parser.add_argument("--linux-bin", required=True, help="lumoreco-musicgen")
    parser.add_argument("--linux-engine", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    source = os.path.join(work, "song.wav")
    subprocess.run([os.path.join(args.linux_bin, "lumoreco-musicgen"), "--seed", "7", "--seconds", "40",
                    "--out", source], check=True)
    audio = []
    for extension, options in FORMATS:
        target = os.path.join(work, "song." + extension)
        if extension == "wav":
            target = source
        else:
            encode(source, target, *options)
        audio.append(target)

    failures = Failures()
    linux_file = os.path.join(work, "linux.fp")
    exchange_file(linux_file, audio)
    subprocess.run([args.linux_engine, linux_file], check=True)
    engine_dir = os.path.join(work, "engine")
    os.makedirs(engine_dir)
    windows_file = os.path.join(engine_dir, "windows.fp")
    exchange_file(windows_file, [windows_path(p) for p in audio])
    code, _, err = run_wine(args.wine, args.windows_engine, [windows_path(windows_file)])
    failures.check(code == 0, "the Windows engine rewrote its exchange file (exit %d) %s" % (code, err.strip()))
    # A replacement that a killed run left, old enough and held by no one, goes with the next run.
    stale = os.path.join(engine_dir, ".recoEngine-Stale1")
    open(stale, "wb").close()
    os.utime(stale, (time.time() - 60, time.time() - 60))
    code, _, _ = run_wine(args.wine, args.windows_engine, [windows_path(windows_file)])
    failures.check(code == 0 and not os.path.exists(stale), "a dead run's replacement is removed by the next run")
    failures.check(os.listdir(engine_dir) == ["windows.fp"],
                   "nothing but the exchange file is left in its folder: %s" % os.listdir(engine_dir))
    linux, windows = fingerprints(linux_file), fingerprints(windows_file)
    for i, (extension, _) in enumerate(FORMATS):
        same = sum(1 for a, b in zip(linux[i], windows[i]) if a == b) if i < len(windows) else 0
        real = sum(1 for word in linux[i] if word != 0)
        failures.check(same == 256 and real > 200,
                       "%s: %d of 256 words equal (%d real words)" % (extension, same, real))

    # A file whose size does not match its count: refused, and not touched.
    broken = os.path.join(engine_dir, "broken.fp")
    with open(broken, "wb") as f:
        f.write(struct.pack("<I", 2) + b"\x01" * RECORD)
    before = open(broken, "rb").read()
    code, _, _ = run_wine(args.wine, args.windows_engine, [windows_path(broken)])
    failures.check(code == 2 and open(broken, "rb").read() == before,
                   "a malformed exchange file is refused (exit %d) and left as it was" % code)
    code, _, _ = run_wine(args.wine, args.windows_engine, [windows_path(os.path.join(engine_dir, "missing"))])
    failures.check(code == 2, "a missing exchange file is refused (exit %d)" % code)
    failures.check(sorted(os.listdir(engine_dir)) == ["broken.fp", "windows.fp"],
                   "refused runs leave no file behind")

    # Interrupted: a batch long enough for one worker to be busy for a while.
    interrupted_dir = os.path.join(work, "interrupted")
    os.makedirs(interrupted_dir)
    batch = os.path.join(interrupted_dir, "batch.fp")
    exchange_file(batch, [windows_path(source)] * 400)
    before = open(batch, "rb").read()
    engine = subprocess.Popen([args.wine, args.windows_engine, "--jobs", "1", windows_path(batch)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and len(os.listdir(interrupted_dir)) < 2 and engine.poll() is None:
        time.sleep(0.05)
    started = len(os.listdir(interrupted_dir)) == 2
    time.sleep(0.5)
    engine.send_signal(signal.SIGINT)
    try:
        engine.wait(timeout=30)
    except subprocess.TimeoutExpired:
        engine.kill()
        engine.wait()
    failures.check(started and os.listdir(interrupted_dir) == ["batch.fp"]
                   and open(batch, "rb").read() == before,
                   "an interrupted run removes its replacement and leaves the exchange file as it was")
    if not failures.items:
        shutil.rmtree(work, ignore_errors=True)
    return failures.exit_code()


if __name__ == "__main__":
    sys.exit(main())
