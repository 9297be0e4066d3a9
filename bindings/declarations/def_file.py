"""The export lists of a build: its .def file (the DLL's) and its linker
version script (the ELF library's)."""
import re


def read_def(text):
    """{name: argument bytes} from a .def file: each export `Name = Name@N`,
    N the bytes of arguments a 32-bit stdcall caller pushes."""
    exports = {}
    for name, decorated, size in re.findall(r"^\s*(\w+)\s*=\s*(\w+)@(\d+)\s*$", text, re.M):
        if name != decorated:
            raise ValueError("%s is exported as %s" % (name, decorated))
        exports[name] = int(size)
    return exports


def read_version_script(text):
    """The names of the `global:` block of a version script (exports.map)."""
    block = re.search(r"(?s)\bglobal\s*:(.*?)(?:\blocal\s*:|\})", text)
    if not block:
        raise ValueError("no global: block")
    return re.findall(r"(\w+)\s*;", re.sub(r"(?m)#.*$", "", block.group(1)))


def export_list_faults(def_path, exports, map_path, names):
    """The names one list has and the other lacks."""
    faults = ["%s: %s is not in %s" % (map_path, name, def_path) for name in names
              if name not in exports]
    faults += ["%s: %s is not in %s" % (def_path, name, map_path) for name in exports
               if name not in names]
    if len(set(names)) != len(names):
        faults.append("%s lists a name twice" % map_path)
    return faults


def disagreement(def_file, exports, header_file, header):
    """What a .def file and its header do not share, or None."""
    apart = [(sorted(set(exports) - set(header)), def_file), (sorted(set(header) - set(exports)), header_file)]
    if not any(names for names, _ in apart):
        return None
    return "%s and %s disagree: %s" % (def_file, header_file, "; ".join(
        "%s only in %s" % (", ".join(names), where) for names, where in apart if names))


def decoration_faults(def_file, exports, header_file, header):
    """Each export whose @N is not the bytes its header's arguments take on
    the 32-bit stack."""
    faults = []
    for name, removed in exports.items():
        size = sum(param.size for param in header[name].params) if name in header else removed
        if size != removed:
            faults.append("%s: %s@%d, the arguments of %s take %d bytes" % (
                def_file, name, removed, header_file, size))
    return faults
