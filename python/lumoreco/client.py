"""Recognition calls over the C library, serialised: the library keeps one set of settings and
statistics per process, and its calls must not overlap."""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from dataclasses import dataclass
from typing import Iterable, Optional, Sequence, Tuple, Union

from . import _native
from .errors import LibraryNotFoundError, LumorecoError, NoServerError, RecognitionError

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: Files per query when a list is recognised; the server refuses queries of very many lines.
DEFAULT_BATCH_SIZE = 100

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def _lib() -> ctypes.CDLL:
    global _library
    if _library is None:
        try:
            _library = _native.load()
        except OSError as error:
            raise LibraryNotFoundError(str(error), _native.ERROR_INTERNAL) from error
    return _library


# Texts cross the library as the system's 8-bit strings: UTF-8 here, the ANSI code page on
# Windows. Paths keep their exact bytes (os.fsencode round-trips names that are not UTF-8).
if sys.platform == "win32":
    def _encode_path(path: PathLike) -> bytes:
        value = os.fspath(path)
        return value if isinstance(value, bytes) else value.encode("mbcs")

    def _encode_text(text: str) -> bytes:
        return text.encode("mbcs", "replace")

    def _decode_text(raw: bytes) -> str:
        return raw.decode("mbcs", "replace")
else:
    def _encode_path(path: PathLike) -> bytes:
        return os.fsencode(path)

    def _encode_text(text: str) -> bytes:
        return text.encode("utf-8", "surrogateescape")

    def _decode_text(raw: bytes) -> str:
        return raw.decode("utf-8", "replace")


@dataclass(frozen=True)
class Result:
    """What the server said of one file."""

    path: str
    found: bool
    title: str = ""
    artist: str = ""
    album: str = ""
    #: "signature" or "fingerprint" when found, else None
    method: Optional[str] = None
    #: the server's identifier of the song, 0 unless found by a batch
    answer_id: int = 0
    #: the file signature (batch calls only); (0, 0) when none could be computed
    signature: Tuple[int, int] = (0, 0)
    #: the 256 fingerprint words to keep when found by fingerprint, else None
    fingerprint: Optional[Tuple[int, ...]] = None


@dataclass(frozen=True)
class Statistics:
    """What the last call left behind."""

    engine_milliseconds: int
    answer_length: int
    request_sent: bool


def version() -> str:
    """The C library's version."""
    return _lib().lumoreco_version().decode("ascii")


def _result(path: PathLike, raw: _native.ResultStruct) -> Result:
    found = bool(raw.found)
    method = None
    if found:
        method = "fingerprint" if raw.outcome == _native.OUTCOME_FINGERPRINT else "signature"
    fingerprint = None
    if found and raw.outcome == _native.OUTCOME_FINGERPRINT:
        fingerprint = tuple(raw.fingerprint)
    return Result(path=os.fsdecode(path), found=found, title=_decode_text(raw.title),
                  artist=_decode_text(raw.artist), album=_decode_text(raw.album), method=method,
                  answer_id=int(raw.answer_id), signature=(raw.signature[0], raw.signature[1]),
                  fingerprint=fingerprint)


class Client:
    """A recognition server and the three texts every query carries (by default this module's
    name and version). Clients may be used from any thread; their calls run one at a time."""

    def __init__(self, server: Optional[str] = None, *, client: str = "lumoreco-python",
                 client_version: str = "", extra: str = "",
                 batch_size: int = DEFAULT_BATCH_SIZE) -> None:
        server = server if server is not None else os.environ.get("LUMORECO_SERVER", "")
        if not server:
            raise NoServerError("no recognition server: pass server= or set LUMORECO_SERVER",
                                _native.ERROR_NO_SERVER)
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        self.server = server
        self._prefix = (client, client_version, extra)
        self.batch_size = batch_size
        self._last: Optional[Statistics] = None

    @property
    def last_statistics(self) -> Optional[Statistics]:
        """The statistics right after this client's last call."""
        return self._last

    def identify(self, paths: Iterable[PathLike]) -> list[Result]:
        """Recognises files, batch_size at a time: one signature query per batch, then one engine
        run and one fingerprint query for the files it left open. One result per path, in order."""
        paths = list(paths)
        results: list[Result] = []
        for start in range(0, len(paths), self.batch_size):
            results.extend(self._identify_batch(paths[start:start + self.batch_size]))
        return results

    def identify_fingerprint(self, path: PathLike, fingerprint: Optional[Sequence[int]] = None, *,
                             run_engine: bool = False) -> Result:
        """Recognises one file with a single fingerprint query: the stored fingerprint as given,
        or a fresh engine run when run_engine is true."""
        words = (ctypes.c_uint32 * _native.FINGERPRINT_WORDS)()
        if fingerprint is not None:
            fingerprint = list(fingerprint)
            if len(fingerprint) != _native.FINGERPRINT_WORDS:
                raise ValueError(f"a fingerprint has {_native.FINGERPRINT_WORDS} words, not {len(fingerprint)}")
            for k, word in enumerate(fingerprint):
                if not 0 <= int(word) <= 0xFFFFFFFF:
                    raise ValueError(f"fingerprint word {k} is not a 32-bit unsigned value: {word}")
                words[k] = int(word)
        elif not run_engine:
            raise ValueError("give a fingerprint or run_engine=True")
        raw = _native.ResultStruct()
        encoded = _encode_path(path)
        with _lock:
            lib = self._configure()
            status = lib.lumoreco_identify_fingerprint(encoded, words, 1 if run_engine else 0,
                                                       ctypes.byref(raw), ctypes.sizeof(raw))
            self._last = self._read_statistics(lib)
        self._raise_for(status)
        return _result(path, raw)

    def _identify_batch(self, paths: list[PathLike]) -> list[Result]:
        if not paths:
            return []
        encoded = (ctypes.c_char_p * len(paths))(*[_encode_path(p) for p in paths])
        raws = (_native.ResultStruct * len(paths))()
        with _lock:
            lib = self._configure()
            status = lib.lumoreco_identify(encoded, len(paths), raws, ctypes.sizeof(_native.ResultStruct))
            self._last = self._read_statistics(lib)
        self._raise_for(status)
        return [_result(path, raw) for path, raw in zip(paths, raws)]

    def _configure(self) -> ctypes.CDLL:
        lib = _lib()
        parts = [_encode_text(p) for p in self._prefix]
        status = lib.lumoreco_set_server(_encode_text(self.server), *parts)
        if status != _native.OK:
            raise LumorecoError(_status_text(lib, status), status)
        return lib

    @staticmethod
    def _read_statistics(lib: ctypes.CDLL) -> Statistics:
        raw = _native.StatisticsStruct()
        lib.lumoreco_get_statistics(ctypes.byref(raw), ctypes.sizeof(raw))
        return Statistics(raw.engine_milliseconds, raw.answer_length, bool(raw.request_sent))

    def _raise_for(self, status: int) -> None:
        if status == _native.OK:
            return
        text = _status_text(_lib(), status)
        if status == _native.ERROR_NO_SERVER:
            raise NoServerError(text, status)
        if status in (_native.ERROR_NOT_DONE, _native.ERROR_NO_ANSWER):
            sent = self._last.request_sent if self._last is not None else False
            raise RecognitionError(f"{text} (server {self.server})", status, sent)
        if status == _native.ERROR_OUT_OF_MEMORY:
            raise MemoryError(text)
        if status == _native.ERROR_ARGUMENT:
            raise ValueError(text)
        raise LumorecoError(text, status)


def _status_text(lib: ctypes.CDLL, status: int) -> str:
    return lib.lumoreco_status_text(status).decode("ascii", "replace")


def identify(paths: Iterable[PathLike], server: Optional[str] = None) -> list[Result]:
    """Recognises files through server (default: LUMORECO_SERVER); one result per path."""
    return Client(server).identify(paths)


def identify_fingerprint(path: PathLike, fingerprint: Optional[Sequence[int]] = None, *,
                         run_engine: bool = False, server: Optional[str] = None) -> Result:
    """Recognises one file from its stored fingerprint (or a fresh engine run)."""
    return Client(server).identify_fingerprint(path, fingerprint, run_engine=run_engine)
