"""The public C headers: their calls, records and #define constants."""
import re

from .model import Declaration, Param

# What an address of the header points at, in bytes; anything else (void,
# char text, a record, a callback) is None: any item will do.
ELEMENT_SIZES = {"int8_t": 1, "uint8_t": 1, "int16_t": 2, "uint16_t": 2, "int32_t": 4,
                 "uint32_t": 4, "intptr_t": 4, "uintptr_t": 4, "int64_t": 8, "uint64_t": 8}


def header_param(text, callbacks, records):
    words = text.replace("*", " * ").split()
    kind = [word for word in words if word != "const"][0]
    pointer = "*" in words or kind in callbacks  # a callback type is a function's address
    fields = len(records[kind]) if pointer and kind in records else None
    return Param(text, 4, pointer, ELEMENT_SIZES.get(kind) if "*" in words else None, fields)


def read_header(text):
    """{name: Declaration} of a header's TAVRIX_API calls: value or void,
    pointer or value per argument, and what each pointer points at."""
    calls = {}
    callbacks = set(re.findall(r"typedef\s+\w+\s*\(\s*\w*\s*\*\s*(\w+)\s*\)", text))
    records = read_header_records(text)
    pattern = r"TAVRIX_API\s+(int32_t|void|const\s+char\s*\*)\s+TAVRIX_CALL\s+(\w+)\s*\(([^)]*)\)"
    for result, name, params in re.findall(pattern, text):
        params = [p.strip() for p in params.split(",") if p.strip() not in ("", "void")]
        calls[name] = Declaration(name, [header_param(p, callbacks, records) for p in params],
                                  result != "void")
        calls[name].result_pointer = "*" in result
    return calls


def read_header_records(text):
    """{record name: [field names]} of the header's typedef structs."""
    records = {}
    for body, name in re.findall(r"typedef\s+struct\s+\w*\s*\{([^}]*)\}\s*(\w+)\s*;", text):
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        records[name] = re.findall(r"\b(\w+)\s*;", body)
    return records


def read_header_constants(text):
    """{name: value} of the header's #define TAVRIX_ numbers."""
    return {name: int(value) for name, value in
            re.findall(r"(?m)^#define\s+(TAVRIX_\w+)\s+\(?(-?\d+)\)?", text)}


def header_results(text):
    """{name: value} of the header's results: the negative TAVRIX_ numbers of
    its Results block."""
    block = re.search(r"(?s)/\* Results\. \*/(.*?)\n\s*\n", text)
    return {name: value for name, value in read_header_constants(block.group(1) if block else "").items()
            if value < 0}
