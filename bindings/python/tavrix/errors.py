"""Exceptions for the results that are not answers."""


class TavrixError(Exception):
    """Base of every error the binding raises for a library result."""


class NoAnswer(TavrixError):
    """-1 from a registration, read or write: no (acceptable) answer in time."""


class Refused(TavrixError):
    """0 where 0 is a refusal: a request of the same kind is in progress (or a
    limit the binding did not catch). Nothing was sent."""


class ConnectFailed(TavrixError):
    """-1 from Mem_Connect: the endpoint could not be opened on the local port,
    or (threaded build) the receiver thread could not be started."""


class SendFailed(TavrixError):
    """-1 from Mem_TransData: the send failed (no endpoint, or the system
    refused it)."""
