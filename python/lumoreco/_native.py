"""The ctypes binding of the C library liblumoreco (lumoreco.h), and nothing more."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
from pathlib import Path
from typing import Optional, Union

FINGERPRINT_WORDS = 256
TITLE_SIZE = 128
ARTIST_SIZE = 128
ALBUM_SIZE = 256

OK = 0
ERROR_ARGUMENT = 1
ERROR_NO_SERVER = 2
ERROR_NOT_DONE = 3
ERROR_OUT_OF_MEMORY = 4
ERROR_INTERNAL = 5
ERROR_NO_ANSWER = 6
ERROR_ENGINE = 7
ERROR_TEMP_FOLDER = 8
ERROR_PATH_TOO_LONG = 9

FILE_NOT_FOUND = 0
FILE_FOUND = 1
FILE_UNREADABLE = 2
FILE_FAILED = 3

MAX_PATH = 259
MAX_BATCH = 768
SETTLED_BY_SIZE = 32

OUTCOME_OPEN = 0
OUTCOME_SETTLED = 1
OUTCOME_FINGERPRINT = 2


class ResultStruct(ctypes.Structure):
    _fields_ = [
        ("found", ctypes.c_int32),
        ("outcome", ctypes.c_int32),
        ("answer_id", ctypes.c_int32),
        ("signature", ctypes.c_uint32 * 2),
        ("fingerprint", ctypes.c_uint32 * FINGERPRINT_WORDS),
        ("title", ctypes.c_char * TITLE_SIZE),
        ("artist", ctypes.c_char * ARTIST_SIZE),
        ("album", ctypes.c_char * ALBUM_SIZE),
        ("file_status", ctypes.c_int32),
        ("score", ctypes.c_double),
        ("settled_by", ctypes.c_char * SETTLED_BY_SIZE),
    ]


class StatisticsStruct(ctypes.Structure):
    _fields_ = [
        ("engine_milliseconds", ctypes.c_int32),
        ("answer_length", ctypes.c_int32),
        ("request_sent", ctypes.c_int32),
    ]


# The layouts are the library's binary interface; a mismatch would misplace every field.
assert ctypes.sizeof(ResultStruct) == 1600
assert ctypes.sizeof(StatisticsStruct) == 12


_LIBRARY_FILE = "lumoreco.dll" if sys.platform == "win32" else "liblumoreco.so.0"

# The library named by use_library, and the one loaded: one per process, as the C library keeps
# one set of settings and statistics per process.
_configured: Optional[str] = None
_loaded: Optional[ctypes.CDLL] = None
_loaded_from: Optional[str] = None


def _beside_package() -> list[str]:
    """Where an installation puts the library relative to this package: in the package's own
    folder (a copy shipped with it, recoEngine.exe beside it), or in the library folder that holds
    the Python folder (PREFIX/lib/python3.X/site-packages/lumoreco, as a virtual environment or
    `cmake --install` into a prefix lay it out, next to PREFIX/lib/liblumoreco.so.0)."""
    package = Path(__file__).resolve().parent
    return [str(package / _LIBRARY_FILE), str(package.parent.parent.parent / _LIBRARY_FILE)]


def _library_candidates() -> list[str]:
    # A path given by the program or in the environment is the only one tried: a wrong path must
    # fail, not quietly load another copy.
    if _configured:
        return [_configured]
    explicit = os.environ.get("LUMORECO_LIBRARY")
    if explicit:
        return [explicit]
    names = [path for path in _beside_package() if os.path.isfile(path)]
    found = ctypes.util.find_library("lumoreco")
    if found:
        names.append(found)
    names.append(_LIBRARY_FILE)  # the system's loader, by name
    return names


def use_library(path: Union[str, "os.PathLike[str]"]) -> None:
    """Loads the C library from this path instead of looking for it (a configuration's setting).
    Must come before the first call that needs the library, or name the library already loaded."""
    global _configured
    path = os.fspath(path)
    if _loaded is not None:
        if os.path.realpath(path) != os.path.realpath(_loaded_from or ""):
            raise ValueError(f"the lumoreco C library is already loaded from {_loaded_from}; "
                             f"{path} cannot replace it in this process")
        return
    _configured = path


def load() -> ctypes.CDLL:
    """The C library, loaded on first use: from the path given to use_library, else
    LUMORECO_LIBRARY, else beside this package, else wherever the system's loader finds it."""
    global _loaded, _loaded_from
    if _loaded is not None:
        return _loaded
    errors = []
    for name in _library_candidates():
        try:
            lib = ctypes.CDLL(name)
        except OSError as error:
            errors.append(f"{name}: {error}")
            continue
        _declare(lib)
        _loaded, _loaded_from = lib, name
        return lib
    raise OSError("cannot load the lumoreco C library (give its path with lumoreco.use_library, "
                  "LUMORECO_LIBRARY or the beets setting lumoreco.library, or install it beside "
                  "the package): " + "; ".join(errors))


def _declare(lib: ctypes.CDLL) -> None:
    c_char_p, c_int, c_size_t = ctypes.c_char_p, ctypes.c_int, ctypes.c_size_t
    lib.lumoreco_version.argtypes = []
    lib.lumoreco_version.restype = c_char_p
    lib.lumoreco_status_text.argtypes = [c_int]
    lib.lumoreco_status_text.restype = c_char_p
    lib.lumoreco_set_server.argtypes = [c_char_p, c_char_p, c_char_p, c_char_p]
    lib.lumoreco_set_server.restype = c_int
    lib.lumoreco_get_statistics.argtypes = [ctypes.POINTER(StatisticsStruct), c_size_t]
    lib.lumoreco_get_statistics.restype = c_int
    lib.lumoreco_identify.argtypes = [ctypes.POINTER(c_char_p), c_size_t,
                                      ctypes.POINTER(ResultStruct), c_size_t]
    lib.lumoreco_identify.restype = c_int
    lib.lumoreco_identify_fingerprint.argtypes = [c_char_p, ctypes.POINTER(ctypes.c_uint32), c_int,
                                                  ctypes.POINTER(ResultStruct), c_size_t]
    lib.lumoreco_identify_fingerprint.restype = c_int
    c_context = ctypes.c_void_p
    lib.lumoreco_context_create.argtypes = []
    lib.lumoreco_context_create.restype = c_context
    lib.lumoreco_context_destroy.argtypes = [c_context]
    lib.lumoreco_context_destroy.restype = None
    lib.lumoreco_context_set_server.argtypes = [c_context, c_char_p, c_char_p, c_char_p, c_char_p]
    lib.lumoreco_context_set_server.restype = c_int
    lib.lumoreco_context_get_statistics.argtypes = [c_context, ctypes.POINTER(StatisticsStruct), c_size_t]
    lib.lumoreco_context_get_statistics.restype = c_int
    lib.lumoreco_context_identify.argtypes = [c_context, ctypes.POINTER(c_char_p), c_size_t,
                                              ctypes.POINTER(ResultStruct), c_size_t]
    lib.lumoreco_context_identify.restype = c_int
    lib.lumoreco_context_identify_fingerprint.argtypes = [c_context, c_char_p, ctypes.POINTER(ctypes.c_uint32),
                                                          c_int, ctypes.POINTER(ResultStruct), c_size_t]
    lib.lumoreco_context_identify_fingerprint.restype = c_int
    lib.lumoreco_context_identify_fingerprints.argtypes = [c_context, ctypes.POINTER(c_char_p),
                                                           ctypes.POINTER(ctypes.c_uint32), c_size_t,
                                                           ctypes.POINTER(ResultStruct), c_size_t]
    lib.lumoreco_context_identify_fingerprints.restype = c_int
