"""The C library as a C program and the system's tools see it."""

from __future__ import annotations

import os
import subprocess


def test_c_program_runs_a_batch_and_a_stored_fingerprint(catalogue, fresh_reencode):
    program = os.environ["LUMORECO_C_TEST"]
    done = subprocess.run([program, catalogue.url, str(catalogue.exact), catalogue.exact_title,
                           str(fresh_reencode()), catalogue.reencoded_title, str(catalogue.unknown)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr


def test_the_library_exports_the_c_functions_only():
    library = os.environ["LUMORECO_LIBRARY"]
    done = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True, check=True)
    names = [line.split()[-1] for line in done.stdout.splitlines() if line.strip()]
    functions = {"lumoreco_version", "lumoreco_status_text", "lumoreco_set_server",
                 "lumoreco_get_statistics", "lumoreco_identify", "lumoreco_identify_fingerprint",
                 "lumoreco_context_create", "lumoreco_context_destroy", "lumoreco_context_set_server",
                 "lumoreco_context_get_statistics", "lumoreco_context_identify",
                 "lumoreco_context_identify_fingerprint", "lumoreco_context_identify_fingerprints"}
    assert set(names) == functions, sorted(set(names) ^ functions)
