"""The beets plugin with Debian's beets: a temporary library of generated songs, identified through
the loopback server, written back with -w, and asked again with the kept fingerprints."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest
from conftest import make_venv, require, require_module, without_lumoreco_paths

SOURCE = Path(os.environ.get("LUMORECO_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def library_of_songs(catalogue, tmp_path, fresh_reencode, plugin_lines: str, run_beet, env):
    """A beets library of three songs (exact copy, fresh re-encode, unknown), imported; its beet
    command and music folder."""
    music = tmp_path / "music"
    music.mkdir()
    shutil.copyfile(catalogue.exact, music / "exact.mp3")
    shutil.copyfile(fresh_reencode(), music / "reencoded.ogg")
    shutil.copyfile(catalogue.unknown, music / "unknown.mp3")
    config = tmp_path / "beets"
    config.mkdir()
    (config / "config.yaml").write_text(
        f"directory: {music}\n"
        f"library: {tmp_path / 'library.db'}\n"
        "plugins: lumoreco\n"
        "import:\n  write: yes\n"
        f"lumoreco:\n  server: {catalogue.url}\n  batch_size: 2\n" + plugin_lines)
    env = dict(env, BEETSDIR=str(config), HOME=str(tmp_path))

    def beet(*args: str) -> str:
        done = subprocess.run([*run_beet, *args], env=env, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr
        return done.stdout

    beet("import", "-A", "-C", "-q", str(music))
    return beet, music


@pytest.fixture
def beets(catalogue, tmp_path, fresh_reencode):
    """Debian's beet with the plugin from the source tree (pluginpath, PYTHONPATH)."""
    beet = require("beet", "beets")
    return library_of_songs(catalogue, tmp_path, fresh_reencode,
                            f"pluginpath: [{SOURCE / 'python' / 'beetsplug'}]\n", [beet],
                            dict(os.environ, PYTHONPATH=str(SOURCE / "python")))


def titles(beet) -> dict[str, str]:
    listing = beet("ls", "-f", "$path|$title|$artist|$album")
    return {Path(line.split("|")[0]).name: "|".join(line.split("|")[1:]) for line in listing.splitlines()}


def test_identify_shows_without_changing_tags_then_writes_them(beets, catalogue):
    beet, music = beets
    before = titles(beet)

    shown = beet("lumoreco")
    assert "2 found, 1 not found, 0 failed" in shown
    assert f"{catalogue.reencoded_title} / Generated Band / Seeded Signals (by fingerprint)" in shown
    assert titles(beet) == before

    written = beet("lumoreco", "-w")
    assert "2 found, 1 not found" in written
    after = titles(beet)
    # The importer copies files into the library (beets' default), so -w moves the recognised
    # ones to the names their new tags give; the unknown one stays where it was.
    [renamed] = [name for name, tags in after.items()
                 if tags == f"{catalogue.reencoded_title}|Generated Band|Seeded Signals"]
    assert catalogue.reencoded_title in renamed and renamed.endswith(".ogg")
    assert after["unknown.mp3"] == before["unknown.mp3"]
    assert not (music / "reencoded.ogg").exists()
    [moved] = list(music.rglob(renamed))
    # The file holds what the database holds.
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=title:stream_tags=title",
                            "-of", "default=nw=1:nk=1", str(moved)],
                           capture_output=True, text=True, check=True)
    assert catalogue.reencoded_title in probe.stdout


def test_a_later_run_asks_with_the_kept_fingerprint(beets):
    beet, _ = beets
    beet("lumoreco")
    kept = beet("ls", "-f", "$lumoreco_fingerprint", "path::reencoded")
    assert len(kept.strip()) == 2048
    # The kept fingerprint goes to the server as it is: "by fingerprint" although the server has
    # meanwhile learned the file's signature.
    again = beet("lumoreco", "path::reencoded")
    assert "(by fingerprint)" in again and "1 found" in again


def test_a_missing_server_setting_is_a_clear_error(beets, tmp_path):
    beet, _ = beets
    config = tmp_path / "beets" / "config.yaml"
    config.write_text(config.read_text().replace("  server:", "  unused:"))
    env = dict(os.environ, BEETSDIR=str(tmp_path / "beets"), HOME=str(tmp_path),
               PYTHONPATH=str(SOURCE / "python"))
    env.pop("LUMORECO_SERVER", None)
    done = subprocess.run(["beet", "lumoreco"], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode != 0 and "no server" in done.stderr


def test_the_installed_plugin_needs_no_pluginpath_and_takes_the_library_from_the_setting(
        catalogue, tmp_path, fresh_reencode):
    # beets as Debian ships it, run by a virtual environment's Python into which the package was
    # installed with plain pip: beets finds the plugin in its beetsplug namespace, and the
    # plugin's library setting names the C library. No pluginpath, PYTHONPATH or LUMORECO_LIBRARY.
    beet = os.path.realpath(require("beet", "beets"))
    require_module("ensurepip", "python3-venv")
    # Beets' own modules (yaml, mediafile, ...) are Debian's site packages.
    python = make_venv(tmp_path / "venv", system_site_packages=True)
    library = os.environ["LUMORECO_LIBRARY"]
    run_beet, _ = library_of_songs(catalogue, tmp_path, fresh_reencode, f"  library: {library}\n",
                                   [str(python), beet], without_lumoreco_paths())
    assert "lumoreco" in run_beet("version")
    shown = run_beet("lumoreco")
    assert "2 found, 1 not found, 0 failed" in shown
    assert f"{catalogue.reencoded_title} / Generated Band / Seeded Signals (by fingerprint)" in shown
