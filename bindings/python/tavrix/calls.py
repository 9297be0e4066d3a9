"""Argument and result types of every exported call of each build."""
import ctypes
from typing import Any, Dict, List, Optional, Tuple

_I32 = ctypes.c_int32
_BYTES = ctypes.POINTER(ctypes.c_uint8)
_I32S = ctypes.POINTER(ctypes.c_int32)
_U32S = ctypes.POINTER(ctypes.c_uint32)

# name: (result type, argument types)
Table = Dict[str, Tuple[Optional[Any], List[Any]]]

COMMON: Table = {
    "Mem_Connect": (_I32, [ctypes.c_char_p, _I32, _I32]),
    "Mem_TransData": (_I32, [_BYTES, _I32]),
    "Mem_Reg": (_I32, [_I32]),
    "Mem_Read": (_I32, [_I32, _I32, _I32, _BYTES]),
    "Mem_Write": (_I32, [_I32, _BYTES, _I32, _I32]),
}

THREADED: Table = dict(COMMON, **{
    "Mem_Receive": (_I32, [_BYTES]),
    "Mem_Close": (None, []),
})

DIRECT: Table = dict(COMMON, **{
    "Mem_Receive": (_I32, [ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_uint32),
                           _BYTES]),
})


def declare(library: Any, table: Table, optional: Tuple[str, ...] = ()) -> None:
    """Sets restype and argtypes of each call in `table` on `library`; a
    call of `optional` the library does not export is passed over."""
    for name, (result, arguments) in table.items():
        if name in optional and not hasattr(library, name):
            continue
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments


class Options(ctypes.Structure):
    """TavrixOptions: zero fields take the library's defaults."""
    _fields_ = [(name, _I32) for name in ("size", "waitMs", "sends", "queueDepth", "dropNewest",
                                           "queueBytes", "receiveBufferBytes", "sendBufferBytes",
                                           "window", "steadyWaits", "doubleWaits",
                                           "waitFromRoundTrip", "waitFloorMs")]


class Pushed(ctypes.Structure):
    """TavrixPushed."""
    _fields_ = [("size", _I32), ("kind", _I32), ("area", _I32), ("address", ctypes.c_uint32),
                ("length", _I32), ("dropped", _I32)]


class Link(ctypes.Structure):
    """TavrixLink, 60 bytes: the library fills the fields after `unmatched`
    only for a record of that size."""
    _fields_ = [(name, _I32) for name in ("size", "state", "msSinceHeard", "timeoutsInARow",
                                           "dropped", "refused", "unmatched", "sent", "resent",
                                           "answeredFirst", "answeredAfterResend", "timedOut",
                                           "roundTripUs", "smoothedRoundTripUs",
                                           "leastRoundTripUs")]


_VOID = ctypes.c_void_p
# The library calls back in its own convention: stdcall on Windows.
_FUNCTION_TYPE = ctypes.WINFUNCTYPE if hasattr(ctypes, "WINFUNCTYPE") else ctypes.CFUNCTYPE
CALLBACK = _FUNCTION_TYPE(None, _I32, _I32, _VOID)
# TavrixLogCallback: session, level, event, text (copied into bytes for the
# call), context.
LOG_CALLBACK = _FUNCTION_TYPE(None, _I32, _I32, _I32, ctypes.c_char_p, _VOID)

SESSION: Table = {
    "Tavrix_Open": (_I32, [ctypes.c_char_p, _I32, _I32, ctypes.POINTER(Options)]),
    "Tavrix_Close": (_I32, [_I32]),
    "Tavrix_LocalPort": (_I32, [_I32]),
    "Tavrix_Register": (_I32, [_I32, _I32, _I32]),
    "Tavrix_Read": (_I32, [_I32, _I32, ctypes.c_uint32, _I32, _VOID, _I32]),
    "Tavrix_Write": (_I32, [_I32, _I32, ctypes.c_uint32, _I32, _VOID, _I32]),
    "Tavrix_StartRegister": (_I32, [_I32, _I32, _I32]),
    "Tavrix_StartRead": (_I32, [_I32, _I32, ctypes.c_uint32, _I32, _VOID, _I32]),
    "Tavrix_StartWrite": (_I32, [_I32, _I32, ctypes.c_uint32, _I32, _VOID, _I32]),
    "Tavrix_Cancel": (_I32, [_I32, _I32]),
    "Tavrix_TakeCompleted": (_I32, [_I32, _I32S, _I32S, _I32, _I32]),
    "Tavrix_ReadBatch": (_I32, [_I32, _I32, _I32S, _U32S, _I32S, _VOID, _I32, _I32S, _I32]),
    "Tavrix_WriteBatch": (_I32, [_I32, _I32, _I32S, _U32S, _I32S, _VOID, _I32, _I32S, _I32]),
    "Tavrix_Send": (_I32, [_I32, _VOID, _I32]),
    "Tavrix_Receive": (_I32, [_I32, ctypes.POINTER(Pushed), _VOID, _I32, _I32]),
    "Tavrix_WaitHandle": (_I32, [_I32, ctypes.POINTER(ctypes.c_ssize_t)]),
    "Tavrix_SetCallback": (_I32, [_I32, CALLBACK, _VOID]),
    "Tavrix_SetLog": (_I32, [_I32, _I32, LOG_CALLBACK, _VOID]),
    "Tavrix_Link": (_I32, [_I32, ctypes.POINTER(Link)]),
    "Tavrix_ResultText": (ctypes.c_char_p, [_I32]),
}

# Calls a session library may be without (one built before them): the
# package works without what they give.
SESSION_OPTIONAL = ("Tavrix_SetLog",)
