"""Recognition calls over the C library. Every Client has a context of its own in the library, so
clients work side by side; the calls of one client run one at a time."""

from __future__ import annotations

import ctypes
import errno
import operator
import os
import sys
import threading
import weakref
from dataclasses import dataclass
from typing import Iterable, Optional, Sequence, Tuple, Union

from . import _native
from .errors import LibraryNotFoundError, LumorecoError, NoServerError, RecognitionError

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: Files per query when a list is recognised; the server refuses queries of very many lines.
DEFAULT_BATCH_SIZE = 100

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
    #: "found", "not_found", "unreadable" (the engine could not decode the file) or "failed" (the
    #: call did not run through for it: its path is too long, the engine failed, no answer came)
    status: str = "not_found"
    #: the match evidence when found, as the server gave it: the decision's score (0 to 1, higher
    #: is surer) and how it settled ("signature", "fingerprint-clear", ...); None when not given
    score: Optional[float] = None
    settled_by: Optional[str] = None


@dataclass(frozen=True)
class Statistics:
    """What the last call left behind."""

    engine_milliseconds: int
    answer_length: int
    request_sent: bool


def version() -> str:
    """The C library's version."""
    return _lib().lumoreco_version().decode("ascii")


_FILE_STATUS = {_native.FILE_NOT_FOUND: "not_found", _native.FILE_FOUND: "found",
                _native.FILE_UNREADABLE: "unreadable", _native.FILE_FAILED: "failed"}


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
                  fingerprint=fingerprint, status=_FILE_STATUS.get(raw.file_status, "failed"),
                  score=float(raw.score) if found and raw.score >= 0 else None,
                  settled_by=_decode_text(raw.settled_by) if found and raw.settled_by else None)


def _failed(path: PathLike) -> Result:
    return Result(path=os.fsdecode(path), found=False, status="failed")


def _checked_path(path: PathLike) -> bytes:
    """The path's bytes; TypeError for what is not a path, ValueError for a NUL inside it (the
    library would read it cut there), FileNotFoundError when there is no such file."""
    encoded = _encode_path(path)
    if b"\0" in encoded:
        raise ValueError(f"a path holds a NUL character: {path!r}")
    if not os.path.exists(encoded):
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), os.fsdecode(path))
    return encoded


def _path_list(paths: Iterable[PathLike]) -> list[PathLike]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("identify takes a list of paths, not a single path")
    return list(paths)


def _fingerprint_words(fingerprint: Sequence[int]) -> ctypes.Array:
    if isinstance(fingerprint, (str, bytes)):
        raise TypeError("a fingerprint is a sequence of integers")
    fingerprint = list(fingerprint)
    if len(fingerprint) != _native.FINGERPRINT_WORDS:
        raise ValueError(f"a fingerprint has {_native.FINGERPRINT_WORDS} words, not {len(fingerprint)}")
    words = (ctypes.c_uint32 * _native.FINGERPRINT_WORDS)()
    for k, word in enumerate(fingerprint):
        if isinstance(word, bool):
            raise TypeError(f"fingerprint word {k} is not an integer: {word!r}")
        value = operator.index(word)  # TypeError for floats and other non-integers
        if not 0 <= value <= 0xFFFFFFFF:
            raise ValueError(f"fingerprint word {k} is not a 32-bit unsigned value: {word}")
        words[k] = value
    return words


class Client:
    """A recognition server and the three texts every query carries (by default this module's
    name and version). Each client has a context of its own: clients in different threads work
    side by side, and the calls of one client from several threads run one at a time."""

    def __init__(self, server: Optional[str] = None, *, client: str = "lumoreco-python",
                 client_version: str = "", extra: str = "",
                 batch_size: int = DEFAULT_BATCH_SIZE) -> None:
        server = server if server is not None else os.environ.get("LUMORECO_SERVER", "")
        if not isinstance(server, str):
            raise TypeError("server is a text")
        if not server:
            raise NoServerError("no recognition server: pass server= or set LUMORECO_SERVER",
                                _native.ERROR_NO_SERVER)
        for name, text in (("client", client), ("client_version", client_version), ("extra", extra)):
            if not isinstance(text, str):
                raise TypeError(f"{name} is a text")
            if "\0" in text:
                raise ValueError(f"{name} holds a NUL character")
        if "\0" in server:
            raise ValueError("server holds a NUL character")
        if isinstance(batch_size, bool) or not isinstance(batch_size, int):
            raise TypeError("batch_size is an integer")
        if batch_size < 1:
            raise ValueError("batch_size must be at least 1")
        self.server = server
        self._prefix = (client, client_version, extra)
        # The server takes at most this many lines per query; the library would split longer ones.
        self.batch_size = min(batch_size, _native.MAX_BATCH)
        self._last: Optional[Statistics] = None
        self._calls = threading.Lock()  # this client's context serves one call at a time
        lib = _lib()
        context = lib.lumoreco_context_create()
        if not context:
            raise MemoryError("no memory for a recognition context")
        self._context = ctypes.c_void_p(context)
        weakref.finalize(self, lib.lumoreco_context_destroy, self._context)
        status = lib.lumoreco_context_set_server(self._context, _encode_text(self.server),
                                                 *[_encode_text(p) for p in self._prefix])
        if status != _native.OK:
            raise LumorecoError(_status_text(lib, status), status)

    @property
    def last_statistics(self) -> Optional[Statistics]:
        """The statistics right after this client's last call."""
        return self._last

    def identify(self, paths: Iterable[PathLike]) -> list[Result]:
        """Recognises files, batch_size at a time: one signature query per batch, then one engine
        run and one fingerprint query for the files it left open. One result per path, in order.
        A file the engine could not decode has status "unreadable"; a missing one raises
        FileNotFoundError before anything is asked."""
        paths = _path_list(paths)
        encoded = [_checked_path(p) for p in paths]
        results: list[Result] = []
        for start in range(0, len(paths), self.batch_size):
            part = slice(start, start + self.batch_size)
            batch, error = self._identify_batch(paths[part], encoded[part])
            results.extend(batch)
            if error is not None:
                # What the parts so far settled stays with the error; the rest did not run.
                error.results = results + [_failed(p) for p in paths[start + len(batch):]]
                raise error
        return results

    def identify_fingerprint(self, path: PathLike, fingerprint: Optional[Sequence[int]] = None, *,
                             run_engine: bool = False) -> Result:
        """Recognises one file with a single fingerprint query: the stored fingerprint as given,
        or a fresh engine run when run_engine is true."""
        if fingerprint is not None:
            words = _fingerprint_words(fingerprint)
        elif not run_engine:
            raise ValueError("give a fingerprint or run_engine=True")
        else:
            words = (ctypes.c_uint32 * _native.FINGERPRINT_WORDS)()
        encoded = _checked_path(path)
        raw = _native.ResultStruct()
        lib = _lib()
        with self._calls:
            status = lib.lumoreco_context_identify_fingerprint(self._context, encoded, words,
                                                               1 if run_engine else 0,
                                                               ctypes.byref(raw), ctypes.sizeof(raw))
            self._last = self._read_statistics(lib)
        error = self._error_for(status)
        if error is not None:
            raise error
        return _result(path, raw)

    def identify_fingerprints(self, pairs: Iterable[Tuple[PathLike, Sequence[int]]]) -> list[Result]:
        """Recognises files by fingerprints kept from earlier calls, with no engine run: one
        fingerprint query per batch_size files, each fingerprint sent as it is. pairs holds
        (path, fingerprint) pairs; one result per pair, in order. On an error the parts already
        asked keep their results in the error's `results`, the rest are "failed"."""
        if isinstance(pairs, (str, bytes, os.PathLike)):
            raise TypeError("identify_fingerprints takes a list of (path, fingerprint) pairs")
        checked = []
        for pair in pairs:
            if isinstance(pair, (str, bytes, os.PathLike)) or len(pair) != 2:
                raise TypeError("identify_fingerprints takes (path, fingerprint) pairs")
            path, fingerprint = pair
            checked.append((path, _checked_path(path), _fingerprint_words(fingerprint)))
        results: list[Result] = []
        for start in range(0, len(checked), self.batch_size):
            part = checked[start:start + self.batch_size]
            batch, error = self._identify_fingerprint_batch(part)
            results.extend(batch)
            if error is not None:
                error.results = results + [_failed(p) for p, _, _ in checked[start + len(batch):]]
                raise error
        return results

    def _identify_fingerprint_batch(self, part):
        paths = (ctypes.c_char_p * len(part))(*[encoded for _, encoded, _ in part])
        words = (ctypes.c_uint32 * (len(part) * _native.FINGERPRINT_WORDS))()
        for k, (_, _, fingerprint) in enumerate(part):
            ctypes.memmove(ctypes.byref(words, k * ctypes.sizeof(fingerprint)), fingerprint,
                           ctypes.sizeof(fingerprint))
        raws = (_native.ResultStruct * len(part))()
        lib = _lib()
        with self._calls:
            status = lib.lumoreco_context_identify_fingerprints(self._context, paths, words, len(part), raws,
                                                                ctypes.sizeof(_native.ResultStruct))
            self._last = self._read_statistics(lib)
        error = self._error_for(status)
        if error is not None and status not in (_native.ERROR_NOT_DONE, _native.ERROR_NO_ANSWER):
            return [], error
        # The C call leaves the records of the parts it finished and marks the rest as failed.
        return [_result(path, raw) for (path, _, _), raw in zip(part, raws)], error

    def _identify_batch(self, paths: list[PathLike], encoded: list[bytes]):
        if not paths:
            return [], None
        array = (ctypes.c_char_p * len(paths))(*encoded)
        raws = (_native.ResultStruct * len(paths))()
        lib = _lib()
        with self._calls:
            status = lib.lumoreco_context_identify(self._context, array, len(paths), raws,
                                                   ctypes.sizeof(_native.ResultStruct))
            self._last = self._read_statistics(lib)
        error = self._error_for(status)
        if error is not None and status not in (_native.ERROR_ENGINE, _native.ERROR_TEMP_FOLDER):
            return [], error
        return [_result(path, raw) for path, raw in zip(paths, raws)], error

    def _read_statistics(self, lib: ctypes.CDLL) -> Statistics:
        raw = _native.StatisticsStruct()
        lib.lumoreco_context_get_statistics(self._context, ctypes.byref(raw), ctypes.sizeof(raw))
        return Statistics(raw.engine_milliseconds, raw.answer_length, bool(raw.request_sent))

    def _error_for(self, status: int) -> Optional[Exception]:
        if status == _native.OK:
            return None
        text = _status_text(_lib(), status)
        if status == _native.ERROR_NO_SERVER:
            return NoServerError(text, status)
        if status in (_native.ERROR_NOT_DONE, _native.ERROR_NO_ANSWER, _native.ERROR_ENGINE,
                      _native.ERROR_TEMP_FOLDER):
            sent = self._last.request_sent if self._last is not None else False
            return RecognitionError(f"{text} (server {self.server})", status, sent)
        if status == _native.ERROR_OUT_OF_MEMORY:
            return MemoryError(text)
        if status in (_native.ERROR_ARGUMENT, _native.ERROR_PATH_TOO_LONG):
            return ValueError(text)
        return LumorecoError(text, status)


def _status_text(lib: ctypes.CDLL, status: int) -> str:
    return lib.lumoreco_status_text(status).decode("ascii", "replace")


def identify(paths: Iterable[PathLike], server: Optional[str] = None) -> list[Result]:
    """Recognises files through server (default: LUMORECO_SERVER); one result per path."""
    return Client(server).identify(paths)


def identify_fingerprint(path: PathLike, fingerprint: Optional[Sequence[int]] = None, *,
                         run_engine: bool = False, server: Optional[str] = None) -> Result:
    """Recognises one file from its stored fingerprint (or a fresh engine run)."""
    return Client(server).identify_fingerprint(path, fingerprint, run_engine=run_engine)


def identify_fingerprints(pairs: Iterable[Tuple[PathLike, Sequence[int]]],
                          server: Optional[str] = None) -> list[Result]:
    """Recognises files from their stored fingerprints, batched; one result per (path, words) pair."""
    return Client(server).identify_fingerprints(pairs)
