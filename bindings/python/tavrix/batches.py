"""Batches: a list of blocks read or written by one blocking call
(Tavrix_ReadBatch, Tavrix_WriteBatch), the library spreading them over the
session's window. Each block's outcome comes back as its value or as the
error its own call would have raised, so that one failed block does not
hide the others."""
import ctypes
import itertools
from typing import TYPE_CHECKING, Any, Iterable, List, Sequence, Tuple, Union

from . import arguments
from .client import MAX_BLOCK
from .errors import BadArgument, TavrixError

if TYPE_CHECKING:
    from .session import Session

MAX_BATCH = 65536  # blocks of one batch


def _entries(blocks: Iterable[Tuple[int, int, Any]]) -> List[Tuple[int, int, Any]]:
    """The blocks as a list of triples, 1 to MAX_BATCH of them."""
    try:
        entries = [tuple(block) for block in blocks]
    except TypeError:
        raise BadArgument("blocks must be an iterable of (area, address, ...) tuples") from None
    if not 1 <= len(entries) <= MAX_BATCH:
        raise BadArgument("blocks must hold 1 to %d blocks, not %d" % (MAX_BATCH, len(entries)))
    for index, entry in enumerate(entries):
        if len(entry) != 3:
            raise BadArgument("blocks[%d] must be a triple, not %d values" % (index, len(entry)))
        arguments.integer("blocks[%d] area" % index, entry[0], 0, 255)
        arguments.integer("blocks[%d] address" % index, entry[1], 0, 0xFFFFFFFF)
    return entries  # type: ignore[return-value]


def _places(entries: Sequence[Tuple[int, int, Any]],
            lengths: Sequence[int]) -> Tuple[Any, Any, Any]:
    """The areas, addresses and lengths as the library's arrays."""
    count = len(entries)
    return ((ctypes.c_int32 * count)(*(entry[0] for entry in entries)),
            (ctypes.c_uint32 * count)(*(entry[1] for entry in entries)),
            (ctypes.c_int32 * count)(*lengths))


def _outcomes(session: "Session", call: str, results: Any,
              value: Any) -> List[Union[Any, TavrixError]]:
    return [value(index, result) if result >= 0 else
            session.failure("%s block %d" % (call, index), result)
            for index, result in enumerate(results)]


def read_batch(session: "Session", blocks: Iterable[Tuple[int, int, int]],
               limit_ms: int) -> List[Union[bytes, TavrixError]]:
    entries = _entries(blocks)
    lengths = [arguments.integer("blocks[%d] length" % index, entry[2], 0, MAX_BLOCK)
               for index, entry in enumerate(entries)]
    starts = [0, *itertools.accumulate(lengths)]  # where each block lies in the buffer
    total = starts[-1]
    buffer = (ctypes.c_uint8 * max(total, 1))()
    results = (ctypes.c_int32 * len(entries))()
    session._check("Tavrix_ReadBatch", session.library.Tavrix_ReadBatch(
        session.handle, len(entries), *_places(entries, lengths), buffer, total, results, limit_ms))
    return _outcomes(session, "Tavrix_ReadBatch", results,
                     lambda index, result: bytes(buffer[starts[index]:starts[index] + result]))


def write_batch(session: "Session", blocks: Iterable[Tuple[int, int, Any]],
                limit_ms: int) -> List[Union[int, TavrixError]]:
    entries = _entries(blocks)
    data = [arguments.block("blocks[%d] data" % index, entry[2], MAX_BLOCK)
            for index, entry in enumerate(entries)]
    lengths = [length for _, length in data]
    joined = b"".join(bytes(source)[:length] for source, length in data)
    buffer = (ctypes.c_uint8 * max(len(joined), 1)).from_buffer_copy(joined.ljust(1, b"\0"))
    results = (ctypes.c_int32 * len(entries))()
    session._check("Tavrix_WriteBatch", session.library.Tavrix_WriteBatch(
        session.handle, len(entries), *_places(entries, lengths), buffer, len(joined), results,
        limit_ms))
    return _outcomes(session, "Tavrix_WriteBatch", results, lambda index, result: result)
