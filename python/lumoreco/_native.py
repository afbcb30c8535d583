"""The ctypes binding of the C library liblumoreco (lumoreco.h), and nothing more."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys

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
MAX_BATCH = 1000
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


def _library_candidates() -> list[str]:
    explicit = os.environ.get("LUMORECO_LIBRARY")
    if explicit:
        # Only the named file: a wrong path must fail, not quietly load another copy.
        return [explicit]
    names = []
    found = ctypes.util.find_library("lumoreco")
    if found:
        names.append(found)
    names.append("lumoreco.dll" if sys.platform == "win32" else "liblumoreco.so.0")
    return names


def load() -> ctypes.CDLL:
    """Loads the C library: LUMORECO_LIBRARY when set, else the system's loader finds it."""
    errors = []
    for name in _library_candidates():
        try:
            lib = ctypes.CDLL(name)
        except OSError as error:
            errors.append(f"{name}: {error}")
            continue
        _declare(lib)
        return lib
    raise OSError("cannot load the lumoreco C library (set LUMORECO_LIBRARY to its path): "
                  + "; ".join(errors))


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
