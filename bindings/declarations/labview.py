"""LabVIEW: the Call Library Function Node tables of the LabVIEW page, and
the results its session section lists."""
import re

from .model import Declaration, Param

LABVIEW_PAGE = "bindings/labview/README.md"


def labview_element(kind):
    """The bytes of one item a pointer parameter of this type points at:
    an array's elements or the number passed as *Pointer to Value*."""
    if "Pointer-sized" in kind:
        return 4  # on Win32
    match = re.search(r"Array, [IU](8|16|32|64)\b", kind) or re.search(r"\b(8|16|32|64)-bit Integer", kind)
    return int(match.group(1)) // 8 if match else None


def labview_rows(section):
    """{name: Declaration} of one table: a row naming a call starts it, rows
    with an empty first column add its parameters."""
    calls = {}
    current = None
    pattern = r"^\|\s*(?:`((?:Mem|Tavrix)_\w+)`)?\s*\|([^|]*)\|([^|]*)\|([^|]*)\|\s*$"
    for name, parameter, kind, passing in re.findall(pattern, section, re.M):
        if name:
            current = calls[name] = Declaration(name, [], True, True, LABVIEW_PAGE)
        if current is None:
            continue
        if "Void" in kind:
            current.returns_value = False
        if parameter.strip() in ("", "\u2014", "-"):
            continue
        pointer = "Pointer" in passing or "Pointer-sized" in kind  # an address in an integer
        if not pointer and "*Value*" not in passing:
            raise ValueError("%s %s: passed neither by value nor as a pointer" % (current.name, parameter.strip()))
        size = 8 if "64-bit" in kind and not pointer else 4  # pointer-sized: 4 on Win32
        cluster = re.search(r"cluster of (\d+)", kind)
        element = labview_element(kind) if "Pointer" in passing else None
        current.params.append(Param(parameter.strip(), size, pointer, element,
                                    int(cluster.group(1)) if cluster else None))
    return calls


def read_labview(text, build):
    """The threaded build's table; the direct build's calls are those of the
    threaded table but Mem_Close, with its own table's calls in their place."""
    threaded_at = text.index("## Threaded build")
    direct_at = text.index("## Direct build")
    threaded = labview_rows(text[threaded_at:direct_at])
    if build == "threaded":
        return list(threaded.values())
    direct = {name: call for name, call in threaded.items() if name != "Mem_Close"}
    direct.update(labview_rows(text[direct_at:text.index("\n## ", direct_at + 1)]))
    return list(direct.values())


def session_section(text):
    at = text.index("## Session build")
    end = text.find("\n## ", at + 1)
    return text[at:end if end >= 0 else len(text)]


def read_labview_session(text, where):
    return list(labview_rows(session_section(text)).values())


def labview_results(text):
    """{TAVRIX_ name: value} of the results the session section lists as
    `(-1 timeout, -2 busy, ...)` after "a negative one is a `TAVRIX_` code":
    the name in words, as the header's constant spells it."""
    listed = re.search(r"(?s)negative one is a `TAVRIX_` code[^(]*\(([^)]*)\)", session_section(text))
    if not listed:
        raise ValueError("no list of the results (-1 timeout, ...)")
    return {"TAVRIX_" + "_".join(words.upper().split()): int(value)
            for value, words in re.findall(r"(-\d+) ([a-z][a-z ]*[a-z])", " ".join(listed.group(1).split()))}
