"""Argument and result types of every exported call of each build."""
import ctypes

_I32 = ctypes.c_int32
_BYTES = ctypes.POINTER(ctypes.c_uint8)

# name: (result type, argument types)
COMMON = {
    "Mem_Connect": (_I32, [ctypes.c_char_p, _I32, _I32]),
    "Mem_TransData": (_I32, [_BYTES, _I32]),
    "Mem_Reg": (_I32, [_I32]),
    "Mem_Read": (_I32, [_I32, _I32, _I32, _BYTES]),
    "Mem_Write": (_I32, [_I32, _BYTES, _I32, _I32]),
}

THREADED = dict(COMMON, **{
    "Mem_Receive": (_I32, [_BYTES]),
    "Mem_Close": (None, []),
})

DIRECT = dict(COMMON, **{
    "Mem_Receive": (_I32, [ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_uint32),
                           _BYTES]),
})


def declare(library, table):
    """Sets restype and argtypes of each call in `table` on `library`."""
    for name, (result, arguments) in table.items():
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
