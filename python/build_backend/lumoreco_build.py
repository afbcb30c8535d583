"""The build backend of the lumoreco Python package (PEP 517, PEP 660), in the package's own tree.

The package is pure Python (a ctypes binding and a beets plugin), so a wheel is a zip of its files
and a few lines of metadata, and this module makes it with the standard library alone. pip's
build isolation then needs nothing from a package index: `pip install ./python` works offline,
where a backend named in build-system.requires would have to be downloaded first.

What goes in: the lumoreco package and beetsplug/lumoreco.py, without a beetsplug/__init__.py
(beetsplug is beets' namespace package, which finds plugins in every folder on sys.path).
The name, version and description come from pyproject.toml's [project] table.
"""

from __future__ import annotations

import base64
import hashlib
import io
import os
import tarfile
import zipfile
from pathlib import Path

try:
    import tomllib
except ImportError:  # Python before 3.11
    import tomli as tomllib  # type: ignore[no-redef]

SOURCE = Path(__file__).resolve().parent.parent
# Files of the wheel, relative to the source folder. Compiled files never go in.
PACKAGE_FILES = ("lumoreco/*.py", "lumoreco/py.typed", "beetsplug/lumoreco.py")
# What an sdist adds for building it again.
SDIST_FILES = ("pyproject.toml", "build_backend/lumoreco_build.py")


def _project() -> dict:
    with open(SOURCE / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _dist_name(project: dict) -> str:
    return project["name"].replace("-", "_")


def _metadata(project: dict) -> str:
    lines = ["Metadata-Version: 2.1", f"Name: {project['name']}", f"Version: {project['version']}"]
    if "description" in project:
        lines.append(f"Summary: {project['description']}")
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    licence = project.get("license", {})
    if isinstance(licence, dict) and "text" in licence:
        lines.append(f"License: {licence['text']}")
    return "\n".join(lines) + "\n"


def _package_files() -> list[Path]:
    files: set[Path] = set()
    for pattern in PACKAGE_FILES:
        files.update(p for p in SOURCE.glob(pattern) if p.is_file())
    return sorted(files)


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory: str, entries: list[tuple[str, bytes]]) -> str:
    project = _project()
    dist = f"{_dist_name(project)}-{project['version']}"
    info = f"{dist}.dist-info"
    entries = entries + [
        (f"{info}/METADATA", _metadata(project).encode("utf-8")),
        (f"{info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: lumoreco_build\nRoot-Is-Purelib: true\n"
                          b"Tag: py3-none-any\n"),
        (f"{info}/top_level.txt", b"beetsplug\nlumoreco\n"),
    ]
    record = [_record_line(name, data) for name, data in entries] + [f"{info}/RECORD,,"]
    entries.append((f"{info}/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    filename = f"{dist}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in entries:
            # A fixed date keeps the wheel the same from build to build.
            item = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            item.external_attr = 0o644 << 16
            item.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(item, data)
    return filename


def get_requires_for_build_wheel(config_settings=None) -> list[str]:
    return []


def get_requires_for_build_sdist(config_settings=None) -> list[str]:
    return []


def get_requires_for_build_editable(config_settings=None) -> list[str]:
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    entries = [(p.relative_to(SOURCE).as_posix(), p.read_bytes()) for p in _package_files()]
    return _write_wheel(wheel_directory, entries)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    # The source folder goes on sys.path: lumoreco and beetsplug are imported from where they are.
    project = _project()
    pth = f"{_dist_name(project)}_editable.pth"
    return _write_wheel(wheel_directory, [(pth, (str(SOURCE) + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None) -> str:
    project = _project()
    base = f"{_dist_name(project)}-{project['version']}"
    files = _package_files() + [SOURCE / name for name in SDIST_FILES if (SOURCE / name).is_file()]
    filename = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for path in sorted(set(files)):
            sdist.add(path, arcname=f"{base}/{path.relative_to(SOURCE).as_posix()}", recursive=False)
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata(project).encode("utf-8")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return filename
