"""A small catalogue of generated songs served by lumoreco-server on the loopback, for the tests of
the C interface, the Python module and the beets plugin.

Environment (set by the CTest entry): LUMORECO_BIN_DIR (lumoreco-server, lumoreco-musicgen),
LUMORECO_LIBRARY (liblumoreco.so, with recoEngine.exe beside it)."""

from __future__ import annotations

import importlib
import os
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

ARTIST = "Generated Band"
ALBUM = "Seeded Signals"


@dataclass(frozen=True)
class Catalogue:
    url: str
    folder: Path
    exact: Path      # byte copy of a catalogue file: settles by signature
    reencoded: Path  # a catalogue song in another codec, with other tags: settles by fingerprint
    unknown: Path    # a song the catalogue does not hold
    exact_title: str
    reencoded_title: str


def require(program: str, package: str) -> str:
    """The program's path. A missing program fails the test, naming the Debian package that brings
    it: a machine without the package must not pass by skipping."""
    found = shutil.which(program)
    if found is None:
        pytest.fail(f"{program} is not installed: install the Debian package {package} "
                    "(scripts/setup-deps.sh does)", pytrace=False)
    return found


def require_module(module: str, package: str) -> None:
    """Fails the test, naming the Debian package, when Debian's Python lacks the module."""
    try:
        importlib.import_module(module)
    except ImportError:
        pytest.fail(f"the Python module {module} is not installed: install the Debian package {package} "
                    "(scripts/setup-deps.sh does)", pytrace=False)


def bin_dir() -> Path:
    return Path(os.environ["LUMORECO_BIN_DIR"])


def run(argv, **kwargs):
    return subprocess.run([str(a) for a in argv], check=True, capture_output=True, timeout=120, **kwargs)


def make_song(seed: int, wav: Path) -> None:
    run([bin_dir() / "lumoreco-musicgen", "--seed", seed, "--seconds", 45, "--out", wav])


def encode(source: Path, target: Path, codec: list[str], title: str, artist: str, album: str) -> None:
    run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", source, *codec,
         "-metadata", f"title={title}", "-metadata", f"artist={artist}", "-metadata", f"album={album}",
         target])


@pytest.fixture(scope="session")
def catalogue(tmp_path_factory) -> Catalogue:
    require("ffmpeg", "ffmpeg")
    root = tmp_path_factory.mktemp("catalogue")
    (root / "catalogue").mkdir()
    (root / "player").mkdir()
    for seed in (61, 62, 63):
        make_song(seed, root / f"song{seed}.wav")
    encode(root / "song61.wav", root / "catalogue" / "a.mp3", ["-b:a", "192k"], "Song A", ARTIST, ALBUM)
    encode(root / "song62.wav", root / "catalogue" / "b.mp3", ["-b:a", "192k"], "Song B", ARTIST, ALBUM)
    shutil.copyfile(root / "catalogue" / "a.mp3", root / "player" / "exact.mp3")
    encode(root / "song62.wav", root / "player" / "reencoded.ogg", ["-c:a", "libvorbis", "-q:a", "3"],
           "Wrong Title", "Wrong Artist", "Wrong Album")
    encode(root / "song63.wav", root / "player" / "unknown.mp3", ["-b:a", "160k"], "Stranger", "Nobody", "")
    db = root / "catalogue.sqlite"
    run([bin_dir() / "lumoreco-server", "add", "--db", db, root / "catalogue"])

    port_file = root / "server.port"
    log = open(root / "server.log", "wb")
    # The server stops by itself at the latest when the timeout ends, whatever happens to the tests.
    server = subprocess.Popen(["timeout", "600", str(bin_dir() / "lumoreco-server"), "serve", "--db", str(db),
                               "--listen", "127.0.0.1:0", "--port-file", str(port_file), "--threads", "2"],
                              stdout=log, stderr=log)
    try:
        for _ in range(1000):
            if port_file.exists() and port_file.read_text().endswith("\n"):
                break
            if server.poll() is not None:
                raise RuntimeError("lumoreco-server did not start: " + (root / "server.log").read_text())
            time.sleep(0.01)
        else:
            raise RuntimeError("lumoreco-server did not listen in time")
        port = int(port_file.read_text())
        yield Catalogue(url=f"http://127.0.0.1:{port}/", folder=root, exact=root / "player" / "exact.mp3",
                        reencoded=root / "player" / "reencoded.ogg", unknown=root / "player" / "unknown.mp3",
                        exact_title="Song A", reencoded_title="Song B")
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        log.close()


_copies = 0


@pytest.fixture
def fresh_reencode(catalogue):
    """A new re-encode of catalogue song B whose bytes (and so its signature) no other test has
    sent yet: the server learns a file's signature once its fingerprint matched, after which the
    same file settles by signature."""

    def make() -> Path:
        global _copies
        _copies += 1
        target = catalogue.folder / "player" / f"fresh{_copies}.ogg"
        run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", catalogue.folder / "song62.wav",
             "-c:a", "libvorbis", "-q:a", "3", "-metadata", "comment=" + "x" * (7 * _copies), target])
        return target

    return make
