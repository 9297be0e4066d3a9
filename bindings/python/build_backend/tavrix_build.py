"""Build backend of the tavrix Python package, standard library only.

The package is pure Python (the library itself is found at run time, see
tavrix.loading), so a wheel is the tavrix/ folder and its metadata. Hooks:
build_wheel, build_sdist, build_editable and the metadata ones pip asks for.
"""
import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "tavrix"
_TAG = "py3-none-any"


def _project():
    """The [project] table of pyproject.toml: tomllib where the interpreter
    has it (3.11), else a reader of the forms the file uses (strings, and
    lists of strings or of inline tables of strings)."""
    with open(os.path.join(_ROOT, "pyproject.toml"), encoding="utf-8") as handle:
        text = handle.read()
    try:
        import tomllib
    except ImportError:
        return _read_project(text)
    return tomllib.loads(text)["project"]


_STRING = r'"((?:[^"\\]|\\.)*)"'


def _read_project(text):
    table = re.search(r"^\[project\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S).group(1)
    fields = {}
    for key, value in re.findall(r"^([A-Za-z-]+)\s*=\s*(.*?)\s*$", table, re.M):
        if value.startswith('"'):
            fields[key] = _unquote(re.match(_STRING, value).group(1))
        elif value.startswith("[{"):
            fields[key] = [dict((k, _unquote(v)) for k, v in re.findall(r"(\w+)\s*=\s*" + _STRING, entry))
                           for entry in re.findall(r"\{([^}]*)\}", value)]
        elif value.startswith("["):
            fields[key] = [_unquote(v) for v in re.findall(_STRING, value)]
        elif value.startswith("{"):
            fields[key] = dict((k, _unquote(v)) for k, v in re.findall(r"(\w+)\s*=\s*" + _STRING, value))
    return fields


def _unquote(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape")


def _metadata():
    fields = _project()
    lines = ["Metadata-Version: 2.1", "Name: " + fields["name"], "Version: " + fields["version"]]
    if "description" in fields:
        lines.append("Summary: " + fields["description"])
    if "requires-python" in fields:
        lines.append("Requires-Python: " + fields["requires-python"])
    license = fields.get("license")
    if isinstance(license, dict):
        license = license.get("text")
    if license:
        lines.append("License: " + license)
    authors = fields.get("authors", [])
    names = [a["name"] for a in authors if "name" in a and "email" not in a]
    emails = [("%s <%s>" % (a["name"], a["email"])) if "name" in a else a["email"]
              for a in authors if "email" in a]
    if names:
        lines.append("Author: " + ", ".join(names))
    if emails:
        lines.append("Author-email: " + ", ".join(emails))
    if fields.get("keywords"):
        lines.append("Keywords: " + ",".join(fields["keywords"]))
    lines += ["Classifier: " + c for c in fields.get("classifiers", [])]
    return "\n".join(lines) + "\n"


def _dist_info():
    fields = _project()
    return "%s-%s.dist-info" % (fields["name"], fields["version"])


def _wheel_name():
    fields = _project()
    return "%s-%s-%s.whl" % (fields["name"], fields["version"], _TAG)


def _package_files():
    """(path in the wheel, file on disk) of every module of the package, and
    its py.typed marker (the package carries its own type hints)."""
    folder = os.path.join(_ROOT, _PACKAGE)
    return [(_PACKAGE + "/" + name, os.path.join(folder, name))
            for name in sorted(os.listdir(folder)) if name.endswith(".py") or name == "py.typed"]


def _module(name, path):
    """The module's bytes for the wheel. The paths cmake --install records in
    _layout.py are relative to the package's folder in the install tree; the
    wheel's copy lies elsewhere, so it gets them made absolute."""
    if name != _PACKAGE + "/_layout.py":
        return _read(path)
    recorded = {}
    exec(_read(path), recorded)
    folder = os.path.dirname(os.path.abspath(path))
    libraries = {build: os.path.normpath(os.path.join(folder, relative))
                 for build, relative in recorded["LIBRARIES"].items()}
    return ('"""Where cmake --install put the libraries (made absolute when the package\n'
            'was built from the install tree)."""\nLIBRARIES = %r\n' % libraries).encode("utf-8")


def _write_wheel(directory, contents):
    """Writes a wheel of `contents` ((name, bytes) pairs) and its metadata,
    with the RECORD of every file."""
    dist_info = _dist_info()
    contents = list(contents) + [
        (dist_info + "/METADATA", _metadata().encode("utf-8")),
        (dist_info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: tavrix_build\n"
                                "Root-Is-Purelib: true\nTag: %s\n" % _TAG).encode("ascii")),
    ]
    record = []
    for name, data in contents:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append("%s,sha256=%s,%d" % (name, digest, len(data)))
    record.append(dist_info + "/RECORD,,")
    contents.append((dist_info + "/RECORD", ("\n".join(record) + "\n").encode("utf-8")))
    name = _wheel_name()
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for member, data in contents:
            wheel.writestr(zipfile.ZipInfo(member, date_time=(1980, 1, 1, 0, 0, 0)), data,
                           zipfile.ZIP_DEFLATED)
    return name


def _read(path):
    with open(path, "rb") as handle:
        return handle.read()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(dist_info, exist_ok=True)
    with open(os.path.join(dist_info, "METADATA"), "w", encoding="utf-8") as handle:
        handle.write(_metadata())
    return _dist_info()


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, [(name, _module(name, path)) for name, path in _package_files()])


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel that puts this folder on the path, so the package runs from
    the source tree."""
    return _write_wheel(wheel_directory, [(_PACKAGE + ".pth", (_ROOT + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    fields = _project()
    base = "%s-%s" % (fields["name"], fields["version"])
    name = base + ".tar.gz"
    files = [("pyproject.toml", os.path.join(_ROOT, "pyproject.toml")),
             ("build_backend/tavrix_build.py", os.path.abspath(__file__))] + _package_files()
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for member, path in files:
            sdist.add(path, arcname=base + "/" + member)
        info = tarfile.TarInfo(base + "/PKG-INFO")
        data = _metadata().encode("utf-8")
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return name
