"""The Python module against the real C library, engine and server."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import lumoreco
from conftest import make_venv, require_module, without_lumoreco_paths


def test_a_batch_settles_each_kind_of_file(catalogue, fresh_reencode):
    reencoded = fresh_reencode()
    results = lumoreco.identify([catalogue.exact, reencoded, catalogue.unknown], server=catalogue.url)
    exact, again, unknown = results

    assert (exact.found, exact.method, exact.title) == (True, "signature", catalogue.exact_title)
    assert (exact.artist, exact.album) == ("Generated Band", "Seeded Signals")
    assert exact.fingerprint is None and exact.signature != (0, 0) and exact.answer_id != 0

    assert (again.found, again.method, again.title) == (True, "fingerprint", catalogue.reencoded_title)
    assert again.fingerprint is not None and len(again.fingerprint) == 256
    assert again.path == os.fsdecode(reencoded)

    assert (unknown.found, unknown.method, unknown.title, unknown.fingerprint) == (False, None, "", None)

    # The match evidence: how each recognised file settled, and the fingerprint decision's score.
    assert (exact.settled_by, exact.score) == ("signature", None)
    assert again.settled_by.startswith("fingerprint-") and 0.0 < again.score <= 1.0
    assert (unknown.settled_by, unknown.score, unknown.status) == (None, None, "not_found")


def test_a_stored_fingerprint_recognises_the_file_without_the_engine(catalogue, fresh_reencode):
    client = lumoreco.Client(catalogue.url)
    reencoded = fresh_reencode()
    first = client.identify([reencoded])[0]
    assert first.method == "fingerprint"
    assert client.last_statistics.engine_milliseconds > 0

    again = client.identify_fingerprint(reencoded, first.fingerprint)
    assert (again.found, again.title, again.fingerprint) == (True, catalogue.reencoded_title, first.fingerprint)
    assert client.last_statistics.engine_milliseconds == 0


def test_kept_fingerprints_are_asked_in_batches_without_the_engine(catalogue, fresh_reencode, tmp_path):
    client = lumoreco.Client(catalogue.url, batch_size=2)
    reencoded = fresh_reencode()
    kept = client.identify([reencoded])[0].fingerprint
    assert kept is not None
    long_folder = tmp_path / ("d" * 200)
    long_folder.mkdir()
    long_path = long_folder / ("x" * 80 + ".mp3")
    long_path.write_bytes(catalogue.exact.read_bytes())
    stranger = [(0x9E3779B9 * (k + 1)) & 0xFFFFFFFF for k in range(256)]

    results = client.identify_fingerprints(
        [(reencoded, kept), (catalogue.unknown, stranger), (long_path, kept), (reencoded, list(kept))])
    assert [r.status for r in results] == ["found", "not_found", "failed", "found"]
    assert {results[0].title, results[3].title} == {catalogue.reencoded_title}
    assert results[0].method == "fingerprint" and results[0].path == os.fsdecode(reencoded)
    assert client.last_statistics.engine_milliseconds == 0
    assert lumoreco.identify_fingerprints([], server=catalogue.url) == []


def test_batches_are_cut_to_the_batch_size_and_keep_their_order(catalogue):
    client = lumoreco.Client(catalogue.url, batch_size=2)
    paths = [catalogue.exact, catalogue.unknown, catalogue.exact, catalogue.unknown, catalogue.exact]
    results = client.identify(paths)
    assert [r.found for r in results] == [True, False, True, False, True]


def test_threads_share_the_library_one_call_at_a_time(catalogue):
    client = lumoreco.Client(catalogue.url)
    seen = []

    def work(path, expected):
        for _ in range(3):
            seen.append(client.identify([path])[0].found == expected)

    threads = [threading.Thread(target=work, args=(catalogue.exact if k % 2 else catalogue.unknown, k % 2 == 1))
               for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert seen == [True] * 18


@pytest.mark.parametrize("make, error", [
    (lambda c: lumoreco.Client(""), lumoreco.NoServerError),
    (lambda c: lumoreco.Client("http://127.0.0.1:1/").identify_fingerprint(c.exact, [0] * 256),
     lumoreco.RecognitionError),
    (lambda c: lumoreco.Client(c.url).identify_fingerprint(c.exact, [0] * 255), ValueError),
    (lambda c: lumoreco.Client(c.url).identify_fingerprint(c.exact, [2 ** 32] + [0] * 255), ValueError),
    (lambda c: lumoreco.Client(c.url).identify_fingerprint(c.exact), ValueError),
    (lambda c: lumoreco.Client(c.url, batch_size=0), ValueError),
])
def test_errors_are_exceptions(catalogue, monkeypatch, make, error):
    monkeypatch.delenv("LUMORECO_SERVER", raising=False)
    with pytest.raises(error):
        make(catalogue)


def test_an_unreachable_server_says_the_request_did_not_go_out(catalogue):
    with pytest.raises(lumoreco.RecognitionError) as caught:
        lumoreco.Client("http://127.0.0.1:1/").identify([catalogue.unknown])
    assert caught.value.request_sent is False


def test_an_empty_list_asks_nothing(catalogue):
    assert lumoreco.Client("http://127.0.0.1:1/").identify([]) == []


def test_a_path_that_is_not_utf8_reaches_the_library_as_its_bytes(catalogue, tmp_path):
    odd = tmp_path / os.fsdecode(b"caf\xe9.mp3")
    odd.write_bytes(catalogue.exact.read_bytes())
    result = lumoreco.identify([odd], server=catalogue.url)[0]
    assert result.found and result.path == os.fsdecode(odd)


def test_a_wrong_library_path_fails_clearly(tmp_path):
    env = dict(os.environ, LUMORECO_LIBRARY=str(tmp_path / "missing.so"))
    code = "import lumoreco\ntry:\n    lumoreco.version()\nexcept lumoreco.LibraryNotFoundError as e:\n    print('missing', e)\n"
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.stdout.startswith("missing") and "missing.so" in done.stdout, done.stderr


def test_the_package_installs_with_plain_pip_into_a_virtual_environment(tmp_path):
    # Debian's Python without its site packages: pip's isolated build must find its backend in the
    # package itself, with no package index to download one from.
    require_module("ensurepip", "python3-venv")
    python = make_venv(tmp_path / "venv", system_site_packages=False)
    library = os.environ["LUMORECO_LIBRARY"]
    code = ("import lumoreco, pathlib, sys\n"
            "print(pathlib.Path(lumoreco.__file__).parent.parent.name)\n"
            "lumoreco.use_library(sys.argv[1])\n"
            "print(lumoreco.version())\n"
            "try:\n"
            "    lumoreco.use_library(sys.argv[1] + '.other')\n"
            "except ValueError:\n"
            "    print('kept')\n")
    done = subprocess.run([python, "-c", code, library], check=True, capture_output=True, text=True, timeout=60,
                          cwd=tmp_path, env=without_lumoreco_paths())
    assert done.stdout.split() == ["site-packages", lumoreco.__version__, "kept"], done.stderr


def test_the_installed_package_finds_the_library_installed_into_the_same_prefix(tmp_path):
    # The README's way: cmake --install into the environment puts liblumoreco.so.0 into
    # PREFIX/lib, above the package's PREFIX/lib/python3.X/site-packages, where the package finds
    # it with no path given anywhere.
    require_module("ensurepip", "python3-venv")
    prefix = tmp_path / "venv"
    python = make_venv(prefix, system_site_packages=False)
    build = Path(os.environ["LUMORECO_LIBRARY"]).parent.parent
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, capture_output=True,
                   timeout=120)
    code = "import lumoreco, lumoreco._native as n; print(lumoreco.version()); print(n._loaded_from)"
    done = subprocess.run([python, "-c", code], check=True, capture_output=True, text=True, timeout=60,
                          cwd=tmp_path, env=without_lumoreco_paths())
    version, where = done.stdout.split()
    assert version == lumoreco.__version__ and where == str(prefix.resolve() / "lib" / "liblumoreco.so.0")


def test_clients_in_two_threads_share_no_lock(catalogue):
    """One client's call that waits on a silent server does not hold up another client's call."""
    import socket
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    release = threading.Event()

    def silent_server():
        connection, _ = listener.accept()
        release.wait(60)
        # From now on every request fails at once, also the fingerprint query that follows.
        connection.close()
        listener.close()

    server = threading.Thread(target=silent_server)
    server.start()
    stuck = lumoreco.Client(f"http://127.0.0.1:{listener.getsockname()[1]}/")
    outcome = {}

    def stuck_call():
        try:
            stuck.identify([catalogue.exact])
        except lumoreco.RecognitionError as error:
            outcome["stuck"] = error
    waiting = threading.Thread(target=stuck_call)
    waiting.start()
    try:
        result = lumoreco.Client(catalogue.url).identify([catalogue.exact])[0]
        assert result.found and waiting.is_alive(), "the other client's call ran while the first one waited"
    finally:
        release.set()
        server.join(60)
        waiting.join(60)
    assert isinstance(outcome.get("stuck"), lumoreco.RecognitionError)


@pytest.mark.parametrize("call, error", [
    (lambda c, p: c.identify(str(p)), TypeError),
    (lambda c, p: c.identify([str(p) + "\0.mp3"]), ValueError),
    (lambda c, p: c.identify([3]), TypeError),
    (lambda c, p: c.identify_fingerprint(p, [1.5] * 256), TypeError),
    (lambda c, p: c.identify_fingerprint(p, [True] * 256), TypeError),
    (lambda c, p: c.identify_fingerprint(p, "0" * 256), TypeError),
    (lambda c, p: c.identify([p.parent / "missing.mp3"]), FileNotFoundError),
    (lambda c, p: c.identify_fingerprint(p.parent / "missing.mp3", run_engine=True), FileNotFoundError),
    (lambda c, p: c.identify_fingerprints(str(p)), TypeError),
    (lambda c, p: c.identify_fingerprints([(p,)]), TypeError),
    (lambda c, p: c.identify_fingerprints([(p, [1.5] * 256)]), TypeError),
    (lambda c, p: c.identify_fingerprints([(p, [0] * 255)]), ValueError),
    (lambda c, p: c.identify_fingerprints([(p.parent / "missing.mp3", [0] * 256)]), FileNotFoundError),
    (lambda c, p: lumoreco.Client(c.server, client="a\0b"), ValueError),
])
def test_arguments_are_checked_before_anything_runs(catalogue, call, error):
    client = lumoreco.Client(catalogue.url)
    with pytest.raises(error):
        call(client, catalogue.exact)
    assert client.last_statistics is None, "nothing was asked"


def test_each_file_says_how_it_ended(catalogue, tmp_path):
    noise = tmp_path / "noise.mp3"
    noise.write_bytes(os.urandom(50000))
    long_folder = tmp_path / ("d" * 200)
    long_folder.mkdir()
    long_path = long_folder / ("x" * 80 + ".mp3")
    long_path.write_bytes(catalogue.exact.read_bytes())
    exact, unknown, unreadable, too_long = lumoreco.Client(catalogue.url).identify(
        [catalogue.exact, catalogue.unknown, noise, long_path])
    assert (exact.status, unknown.status, unreadable.status, too_long.status) == (
        "found", "not_found", "unreadable", "failed")
    assert not unreadable.found and not too_long.found
    again = lumoreco.Client(catalogue.url).identify_fingerprint(noise, run_engine=True)
    assert again.status == "unreadable" and not again.found
    with pytest.raises(ValueError):
        lumoreco.Client(catalogue.url).identify_fingerprint(long_path, run_engine=True)


def test_a_foreign_exchange_folder_is_refused_and_keeps_what_the_signature_settled(catalogue, tmp_path,
                                                                                  fresh_reencode):
    reencoded = fresh_reencode()
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / f"lumoreco-{os.geteuid()}").symlink_to(tmp_path / "elsewhere")
    code = ("import lumoreco, sys\n"
            "try:\n"
            "    lumoreco.Client(sys.argv[1]).identify(sys.argv[2:])\n"
            "except lumoreco.RecognitionError as e:\n"
            "    print(e)\n"
            "    print(' '.join(r.status for r in e.results))\n")
    done = subprocess.run([sys.executable, "-c", code, catalogue.url, str(catalogue.exact), str(reencoded)],
                          env=dict(os.environ, TMPDIR=str(tmp_path)), capture_output=True, text=True,
                          timeout=120)
    message, statuses = done.stdout.splitlines()
    assert "TMPDIR/lumoreco-<uid>" in message, done.stderr
    assert statuses == "found failed"
