"""A small catalogue of generated songs served by lumoreco-server on the loopback, for the tests of
the C interface, the Python module and the beets plugin.

Environment (set by the CTest entry): LUMORECO_BIN_DIR (lumoreco-server, lumoreco-musicgen),
LUMORECO_LIBRARY (liblumoreco.so, with recoEngine.exe beside it)."""

from __future__ import annotations

import contextlib
import importlib
import os
import shutil
import subprocess
import time
import venv
from dataclasses import dataclass
from pathlib import Path
from typing import Iterator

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


def without_lumoreco_paths() -> dict[str, str]:
    """This environment without what points Python at the source tree or the built library: what a
    user's shell has after installing."""
    return {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LUMORECO_LIBRARY")}


def make_venv(where: Path, system_site_packages: bool) -> Path:
    """A virtual environment of Debian's Python with the package installed by a plain
    `pip install ./python` (from a copy, so that the build's own folders stay out of the source
    tree); its interpreter."""
    source = where.parent / (where.name + "-source")
    shutil.copytree(Path(os.environ["LUMORECO_SOURCE_DIR"]) / "python", source,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    venv.EnvBuilder(with_pip=True, system_site_packages=system_site_packages).create(where)
    python = where / "bin" / "python"
    done = subprocess.run([python, "-m", "pip", "install", "--quiet", str(source)], capture_output=True,
                          text=True, timeout=300, cwd=where.parent, env=without_lumoreco_paths())
    assert done.returncode == 0, done.stdout + done.stderr
    return python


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

    with serve(db, root) as url:
        yield Catalogue(url=url, folder=root, exact=root / "player" / "exact.mp3",
                        reencoded=root / "player" / "reencoded.ogg", unknown=root / "player" / "unknown.mp3",
                        exact_title="Song A", reencoded_title="Song B")


@contextlib.contextmanager
def serve(db: Path, folder: Path) -> Iterator[str]:
    """lumoreco-server over the catalogue db on a free loopback port, for the block; its address.
    The server's port file and log go into folder."""
    port_file = folder / "server.port"
    log = open(folder / "server.log", "wb")
    # The server stops by itself at the latest when the timeout ends, whatever happens to the tests.
    server = subprocess.Popen(["timeout", "600", str(bin_dir() / "lumoreco-server"), "serve", "--db", str(db),
                               "--listen", "127.0.0.1:0", "--port-file", str(port_file), "--threads", "2"],
                              stdout=log, stderr=log)
    try:
        for _ in range(1000):
            if port_file.exists() and port_file.read_text().endswith("\n"):
                break
            if server.poll() is not None:
                raise RuntimeError("lumoreco-server did not start: " + (folder / "server.log").read_text())
            time.sleep(0.01)
        else:
            raise RuntimeError("lumoreco-server did not listen in time")
        yield f"http://127.0.0.1:{int(port_file.read_text())}/"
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
