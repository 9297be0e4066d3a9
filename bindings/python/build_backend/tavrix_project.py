"""The package's name, version and metadata, from pyproject.toml's [project]
table."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def project():
    """The [project] table of pyproject.toml: tomllib where the interpreter
    has it (3.11), else a reader of the forms the file uses (strings, and
    lists of strings or of inline tables of strings)."""
    with open(os.path.join(ROOT, "pyproject.toml"), encoding="utf-8") as handle:
        text = handle.read()
    try:
        import tomllib
    except ImportError:
        return read_project(text)
    return tomllib.loads(text)["project"]


_STRING = r'"((?:[^"\\]|\\.)*)"'


def read_project(text):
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


def metadata():
    fields = project()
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


def dist_name():
    """name-version, as the wheel, its dist-info and the sdist spell it."""
    fields = project()
    return "%s-%s" % (fields["name"], fields["version"])
