"""Build backend of the tavrix Python package, standard library only.

The wheel pip builds depends on where it builds from:

- the source tree's bindings/python or an install tree: the package alone,
  pure Python (py3-none-any); the library is found at run time (see
  tavrix.loading), for an install tree where cmake --install put it;
- the sdist: the package and the three libraries, built with CMake from the
  C and C++ sources the sdist carries (tavrix_sources), tagged for this
  machine (linux_x86_64, ...);
- any of them with the config settings native=<the native folder> and
  platform=linux-x64 or win32-ia32 (tools/release/python.sh): the platform
  wheel, the package and that platform's libraries from the native folder
  (tavrix_native), tagged manylinux_2_<y>_x86_64 or win32.

The libraries lie in the package as tavrix/_native/<build>/<file>. Wheels
and the sdist are made the same from the same files (tavrix_archives).
Hooks: build_wheel, build_sdist, build_editable and the metadata ones pip
asks for.
"""
import os

import tavrix_archives
import tavrix_native
import tavrix_sources
from tavrix_project import ROOT, dist_name, metadata

_PACKAGE = "tavrix"


def _package_files():
    """(path in the wheel, file on disk) of every module of the package, and
    its py.typed marker (the package carries its own type hints)."""
    folder = os.path.join(ROOT, _PACKAGE)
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


def _read(path):
    with open(path, "rb") as handle:
        return handle.read()


def _executable(path):
    return bool(os.stat(path).st_mode & 0o100)


def _write_wheel(directory, contents, platform=None):
    """Writes the wheel of `contents` ((name, bytes, executable)) for
    `platform` (a platform tag; None: pure Python) and returns its name."""
    tags = "py3-none-" + (platform or "any")
    name = "%s-%s.whl" % (dist_name(), tags)
    tavrix_archives.write_wheel(os.path.join(directory, name), contents, dist_name() + ".dist-info",
                                metadata().encode("utf-8"), tags, purelib=platform is None)
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = os.path.join(metadata_directory, dist_name() + ".dist-info")
    os.makedirs(dist_info, exist_ok=True)
    with open(os.path.join(dist_info, "METADATA"), "w", encoding="utf-8") as handle:
        handle.write(metadata())
    return dist_name() + ".dist-info"


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    settings = config_settings or {}
    package = [(name, _module(name, path), False) for name, path in _package_files()]
    if settings.get("native"):
        libraries, platform = tavrix_native.from_native(settings["native"], settings.get("platform", ""))
    elif os.path.isdir(os.path.join(ROOT, tavrix_sources.SOURCE)):
        libraries, platform = tavrix_sources.build_libraries()
    else:
        libraries, platform = [], None
    return _write_wheel(wheel_directory, package + libraries, platform)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel that puts this folder on the path, so the package runs from
    the source tree."""
    return _write_wheel(wheel_directory, [(_PACKAGE + ".pth", (ROOT + "\n").encode("utf-8"), False)])


def build_sdist(sdist_directory, config_settings=None):
    """The sdist: pyproject.toml, this backend, the package, PKG-INFO and,
    from the source tree, the libraries' sources under source/."""
    backend = os.path.dirname(os.path.abspath(__file__))
    files = [("pyproject.toml", os.path.join(ROOT, "pyproject.toml"))]
    files += [("build_backend/" + name, os.path.join(backend, name))
              for name in sorted(os.listdir(backend)) if name.endswith(".py")]
    files += _package_files()
    tree = tavrix_sources.carried()
    if tree:
        files += [(tavrix_sources.SOURCE + "/" + name, path) for name, path in tavrix_sources.files(tree)]
    contents = [(name, _read(path), _executable(path)) for name, path in files]
    contents.append(("PKG-INFO", metadata().encode("utf-8"), False))
    name = dist_name() + ".tar.gz"
    tavrix_archives.write_sdist(os.path.join(sdist_directory, name), dist_name(), contents)
    return name
