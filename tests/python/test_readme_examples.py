"""The README's Python and C examples, as written, against a loopback server over the demo's kind
of folder: the Python session runs as a doctest (its shown output must match) twice in a row, in
two interpreters, the second time after the server has learned the re-encoded file's signature."""

from __future__ import annotations

import doctest
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import bin_dir, encode, make_song, require, run, serve

SOURCE = Path(os.environ.get("LUMORECO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
README_SERVER = "http://127.0.0.1:8080/"


def readme_block(marker: str) -> str:
    """The README's fenced block that contains marker."""
    blocks = re.findall(r"^```[a-z]*\n(.*?)^```", (SOURCE / "README.md").read_text(), re.S | re.M)
    matching = [b for b in blocks if marker in b]
    assert len(matching) == 1, f"the README has {len(matching)} blocks with {marker!r}"
    return matching[0]


@pytest.fixture(scope="module")
def demo_folder(tmp_path_factory):
    """What scripts/demo.sh makes, for the two songs the examples name: the first catalogue song
    as an exact copy, the fourth re-encoded to Ogg Vorbis; served on loopback."""
    require("ffmpeg", "ffmpeg")
    root = tmp_path_factory.mktemp("demo")
    for sub in ("catalogue", "music/exact", "music/reencoded"):
        (root / sub).mkdir(parents=True)
    for index, seed, title in ((0, 101, "Morning Scale"), (3, 104, "Quiet Minor")):
        make_song(seed, root / f"song{index}.wav")
        encode(root / f"song{index}.wav", root / "catalogue" / f"song{index}.mp3", ["-b:a", "192k"],
               title, "The Generators", "Seeded Vol. 1")
    shutil.copyfile(root / "catalogue" / "song0.mp3", root / "music" / "exact" / "song0.mp3")
    run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", root / "catalogue" / "song3.mp3",
         "-c:a", "libvorbis", "-q:a", "2", root / "music" / "reencoded" / "song3.ogg"])
    db = root / "catalogue.sqlite"
    run([bin_dir() / "lumoreco-server", "add", "--db", db, root / "catalogue"])
    with serve(db, root) as url:
        yield root, url


def test_the_python_session_gives_what_the_readme_shows_twice_in_a_row(demo_folder):
    root, url = demo_folder
    session = readme_block(">>> import lumoreco")
    assert README_SERVER in session
    # The shell lines set the environment, which the test's own environment stands for.
    doctest_text = "\n".join(line for line in session.splitlines() if not line.startswith("$ "))
    runner = ("import doctest, sys\n"
              "test = doctest.DocTestParser().get_doctest(sys.stdin.read(), {}, 'README', 'README.md', 0)\n"
              "r = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)\n"
              "r.run(test)\n"
              "sys.exit(1 if r.failures else 0)\n")
    for attempt in ("first", "second"):
        done = subprocess.run([sys.executable, "-c", runner], input=doctest_text.replace(README_SERVER, url),
                              cwd=root, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, f"{attempt} run:\n{done.stdout}{done.stderr}"


def test_the_c_program_builds_as_the_readme_says_and_names_the_songs(demo_folder, tmp_path):
    root, url = demo_folder
    source = tmp_path / "player.c"
    source.write_text(readme_block("#include <lumoreco.h>").replace(README_SERVER, url))
    library = Path(os.environ["LUMORECO_LIBRARY"])
    program = tmp_path / "player"
    run([require("cc", "build-essential"), "-std=c99", "-Wall", "-Werror", source, "-I", SOURCE / "include",
         "-L", library.parent, "-llumoreco", f"-Wl,-rpath,{library.parent}", "-o", program])
    done = run([program, "music/exact/song0.mp3", "music/reencoded/song3.ogg"], cwd=root)
    assert done.stdout.decode().splitlines() == ["music/exact/song0.mp3: Morning Scale",
                                                  "music/reencoded/song3.ogg: Quiet Minor"]
