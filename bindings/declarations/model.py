"""A call as a reader found it, in the terms every check compares: bytes on
the 32-bit Windows stack, addresses against values, and the size of what an
address points at."""


class Param:
    """One argument: its bytes on the 32-bit stack and whether it is an
    address (pointer) or a value. For an address, `element` is the bytes of
    each item it points at (4 for an array of 32-bit integers) where the
    declaration tells them, and None where it does not (a record, text, a
    buffer of any type); `fields` is the field count of the record it points
    at where a kit gives only that (LabVIEW's clusters)."""

    def __init__(self, text, size, pointer, element=None, fields=None):
        self.text, self.size, self.pointer = text, size, pointer
        self.element, self.fields = element, fields


class Declaration:
    """One call: its arguments, whether it gives a result, whether it is
    stdcall (with the kit's other settings that go with it), and the file
    the kit declares it in."""

    def __init__(self, name, params, returns_value, stdcall=True, where=""):
        self.name, self.params, self.returns_value = name, params, returns_value
        self.stdcall, self.where = stdcall, where
        self.result_pointer = None  # a text's address or a number; None: the kit cannot tell
