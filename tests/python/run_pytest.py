"""Runs the Python tests with Debian's pytest, and fails naming the package when pytest is missing
(a bare "python3 -m pytest" would only say "No module named pytest")."""

import sys

try:
    import pytest
except ImportError:
    sys.exit("pytest is not installed: install the Debian package python3-pytest (scripts/setup-deps.sh does)")

sys.exit(pytest.main(sys.argv[1:]))
