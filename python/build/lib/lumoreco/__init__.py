"""Song recognition for local audio files.

    >>> import lumoreco
    >>> for r in lumoreco.identify(["song.mp3"], server="http://127.0.0.1:8080/"):
    ...     print(r.path, r.found, r.title, r.artist, r.album)

A thin layer over the lumoreco C library (liblumoreco.so, lumoreco.dll), found through the
LUMORECO_LIBRARY variable (a path) or else the system's loader; recoEngine.exe lies beside it.
"""

from .client import (DEFAULT_BATCH_SIZE, Client, Result, Statistics, identify,
                     identify_fingerprint, version)
from .errors import LibraryNotFoundError, LumorecoError, NoServerError, RecognitionError

__version__ = "0.1.0"

__all__ = [
    "Client", "Result", "Statistics", "identify", "identify_fingerprint", "version",
    "DEFAULT_BATCH_SIZE", "LumorecoError", "NoServerError", "RecognitionError",
    "LibraryNotFoundError", "__version__",
]
