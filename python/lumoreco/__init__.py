"""Song recognition for local audio files.

    >>> import lumoreco
    >>> for r in lumoreco.identify(["song.mp3"], server="http://127.0.0.1:8080/"):
    ...     print(r.path, r.found, r.title, r.artist, r.album)

A thin layer over the lumoreco C library (liblumoreco.so, lumoreco.dll; recoEngine.exe lies beside
it). The library is the one named by use_library(path) or the LUMORECO_LIBRARY variable, else the
one installed beside this package (PREFIX/lib beside PREFIX/lib/python3.X/site-packages), else the
one the system's loader finds.
"""

from .client import (DEFAULT_BATCH_SIZE, Client, Result, Statistics, identify,
                     identify_fingerprint, identify_fingerprints, version)
from ._native import use_library
from .errors import LibraryNotFoundError, LumorecoError, NoServerError, RecognitionError

__version__ = "0.1.0"

__all__ = [
    "Client", "Result", "Statistics", "identify", "identify_fingerprint", "identify_fingerprints", "version", "use_library",
    "DEFAULT_BATCH_SIZE", "LumorecoError", "NoServerError", "RecognitionError",
    "LibraryNotFoundError", "__version__",
]
