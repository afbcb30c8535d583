"""What the lumoreco module raises."""

from __future__ import annotations


class LumorecoError(Exception):
    """A recognition call that did not run through; status is the C library's code."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


class NoServerError(LumorecoError):
    """No recognition server address was given (argument or LUMORECO_SERVER)."""


class RecognitionError(LumorecoError):
    """The recognition did not run through: no tags could be read, the engine failed, the request
    did not reach the server (request_sent False) or the server sent no answer. results, when not
    None, holds one Result per path of the call: what was settled before the failure, and status
    "failed" for the rest."""

    def __init__(self, message: str, status: int, request_sent: bool) -> None:
        super().__init__(message, status)
        self.request_sent = request_sent
        self.results = None


class LibraryNotFoundError(LumorecoError, OSError):
    """The C library could not be loaded."""
