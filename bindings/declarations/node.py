"""Node.js: the session prototypes of bindings/node/lib/loading.js, the
options record and the table of results of bindings/node/lib/records.js."""
import re

from .model import Declaration, Param

NODE_LOADING = "bindings/node/lib/loading.js"
NODE_RECORDS = "bindings/node/lib/records.js"
# Bytes on the 32-bit stack of a value, and of an item a pointer points at.
NODE_SIZES = {"int32_t": 4, "uint32_t": 4, "intptr_t": 4}
NODE_ELEMENTS = {"int8_t": 1, "uint8_t": 1, "int16_t": 2, "uint16_t": 2, "int32_t": 4,
                 "uint32_t": 4, "intptr_t": 4, "uintptr_t": 4, "int64_t": 8, "uint64_t": 8}


def node_param(text):
    words = [word for word in text.replace("*", " * ").split() if word != "const"]
    if "*" in words:
        return Param(text, 4, True, NODE_ELEMENTS.get(words[0]))
    if words[0] not in NODE_SIZES:
        raise ValueError("argument %r: unknown type %s" % (text, words[0]))
    return Param(text, NODE_SIZES[words[0]], False)


def read_node_session(text, where):
    """The session build's prototypes in prototypes() of loading.js, as the
    binding declares them to its foreign-function library on 32-bit Windows
    (where `cc` is __stdcall)."""
    at = text.find("if (build === 'session') {")
    if at < 0:
        raise ValueError("no session prototypes")
    end = text.index("};", at)
    declarations = []
    pattern = r"(\w+):\s*`([^`$]*?)\s*(\$\{cc\})?(\w+)\(([^)]*)\)`"
    for key, result, cc, name, params in re.findall(pattern, text[at:end]):
        if key != name:
            raise ValueError("%s is bound to %s" % (key, name))
        params = [node_param(p.strip()) for p in params.split(",") if p.strip() not in ("", "void")]
        declaration = Declaration(name, params, result.strip() != "void", bool(cc), where)
        declaration.result_pointer = "*" in result
        declarations.append(declaration)
    return declarations


def node_records(text):
    """TavrixOptions as records.js lays it out: size, then OPTION_FIELDS."""
    body = re.search(r"(?s)const OPTION_FIELDS = \[(.*?)\];", text)
    return {"OPTION_FIELDS": ["size"] + re.findall(r"\['(\w+)'", body.group(1))} if body else {}


def node_results(text):
    """({name: (value, error, opening error)}, {value: link state}) of
    records.js's RESULT_TABLE and LINK_STATES (by index)."""
    table = re.search(r"(?ms)^const RESULT_TABLE = \[(.*?)^\];", text)
    links = re.search(r"(?ms)^const LINK_STATES = (?:Object\.freeze\()?\[(.*?)^\]", text)
    if not table or not links:
        raise ValueError("no RESULT_TABLE or LINK_STATES")
    rows = {name: (int(value), *[None if error == "null" else error for error in errors])
            for name, value, *errors in re.findall(
                r"\[\s*'(TAVRIX_\w+)',\s*(-?\d+),\s*(?:errors\.)?(\w+),\s*(?:errors\.)?(\w+)\s*\]",
                table.group(1))}
    return rows, dict(enumerate(re.findall(r"'([^']*)'", re.sub(r"//[^\n]*", "", links.group(1)))))
