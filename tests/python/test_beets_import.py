"""The beets plugin inside `beet import`: the files of a folder are identified while they are
imported, become lumoreco's candidates and are tagged, copied and named with no manual command;
`beet lumoreco -w` moves files as the importer would; failures end in one line and a non-zero exit."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("LUMORECO_SOURCE_DIR", Path(__file__).resolve().parents[2]))

pytestmark = pytest.mark.skipif(shutil.which("beet") is None, reason="beets is not installed")


class Beets:
    def __init__(self, root: Path, server: str):
        root.mkdir(parents=True, exist_ok=True)
        self.library = root / "library"
        self.config = root / "beets"
        self.config.mkdir()
        (self.config / "config.yaml").write_text(
            f"directory: {self.library}\n"
            f"library: {root / 'library.db'}\n"
            f"pluginpath: [{SOURCE / 'python' / 'beetsplug'}]\n"
            "plugins: lumoreco\n"
            "import:\n  write: yes\n  copy: yes\n"
            f"lumoreco:\n  server: {server}\n  batch_size: 5\n")
        self.env = dict(os.environ, BEETSDIR=str(self.config), HOME=str(root),
                        PYTHONPATH=str(SOURCE / "python"))

    def run(self, *args: str, env=None) -> subprocess.CompletedProcess:
        return subprocess.run(["beet", *args], env=env or self.env, capture_output=True, text=True,
                              timeout=300)

    def __call__(self, *args: str) -> str:
        done = self.run(*args)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    def listing(self) -> list[list[str]]:
        out = self("ls", "-f", "$path|$title|$artist|$album|$lumoreco_score|$lumoreco_fingerprint")
        return sorted(line.split("|") for line in out.splitlines())


def test_an_import_tags_recognised_files_with_no_manual_command(catalogue, tmp_path, fresh_reencode):
    album = tmp_path / "incoming" / "some album"
    album.mkdir(parents=True)
    shutil.copyfile(catalogue.exact, album / "track1.mp3")
    shutil.copyfile(fresh_reencode(), album / "track2.ogg")
    # The server address as HOST:PORT, the form people type.
    beet = Beets(tmp_path / "beets", catalogue.url.removeprefix("http://").rstrip("/"))

    beet("import", "-q", str(album))

    rows = beet.listing()
    assert [r[1:4] for r in rows] == [["Song A", "Generated Band", "Seeded Signals"],
                                      ["Song B", "Generated Band", "Seeded Signals"]], rows
    # Copied into the library under the recognised names, tags written into the copies.
    for row in rows:
        assert row[0].startswith(str(beet.library / "Generated Band" / "Seeded Signals")), row
        assert row[1] in Path(row[0]).name
        assert float(row[4]) > 0.5
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream_tags=title", "-of",
                            "default=nw=1:nk=1", rows[1][0]], capture_output=True, text=True, check=True)
    assert "Song B" in probe.stdout
    # The fingerprint that recognised the re-encode is kept; the exact copy settled by signature.
    assert len(rows[1][5]) == 2048 and rows[0][5] == "$lumoreco_fingerprint"


def test_write_moves_files_as_the_importer_would(catalogue, tmp_path, fresh_reencode):
    music = tmp_path / "music"
    music.mkdir()
    shutil.copyfile(fresh_reencode(), music / "reencoded.ogg")
    beet = Beets(tmp_path / "beets", catalogue.url)
    # As-is import, without lumoreco's candidates: the copy is named by the tags it has (none).
    beet("import", "-A", "-q", str(music))
    [before] = beet.listing()
    assert before[1] != "Song B"

    beet("lumoreco", "-w")
    [after] = beet.listing()
    assert after[1] == "Song B"
    assert "Song B" in Path(after[0]).name and Path(after[0]).exists()
    assert not Path(before[0]).exists()


def test_failures_are_one_line_and_a_non_zero_exit(catalogue, tmp_path):
    music = tmp_path / "music"
    music.mkdir()
    shutil.copyfile(catalogue.exact, music / "exact.mp3")
    beet = Beets(tmp_path / "beets", catalogue.url)
    beet("import", "-A", "-q", str(music))

    # Every item failed: nothing answers at that port.
    config = beet.config / "config.yaml"
    config.write_text(config.read_text().replace(catalogue.url, "http://127.0.0.1:9/"))
    failed = beet.run("lumoreco")
    assert failed.returncode != 0, failed.stdout + failed.stderr
    assert "0 found, 0 not found, 1 failed" in failed.stdout

    # No Python module to load: one line, no traceback.
    empty = tmp_path / "empty"
    empty.mkdir()
    config.write_text(config.read_text().replace("http://127.0.0.1:9/", catalogue.url))
    missing = beet.run("lumoreco", env=dict(beet.env, PYTHONPATH=str(empty)))
    assert missing.returncode != 0
    assert "Traceback" not in missing.stderr, missing.stderr
    assert "lumoreco Python module" in missing.stderr or "lumoreco: " in missing.stderr, missing.stderr

    # No C library to load: the same.
    nolib = beet.run("lumoreco", env=dict(beet.env, LUMORECO_LIBRARY=str(empty / "liblumoreco.so")))
    assert nolib.returncode != 0
    assert "Traceback" not in nolib.stderr, nolib.stderr
