# The Python packages (tools/release/python.sh): the wheels and the sdist as
# files, then the Linux wheel and the sdist each pip installed into a fresh
# virtual environment under RELEASE_WORK_DIR and run as the README's first
# calls say, against the reference server (SERVER). Scripts in python/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(STRINGS "${TAVRIX_SOURCE_DIR}/bindings/python/pyproject.toml" python_version_line
  REGEX "^version = \"[^\"]+\"$")
string(REGEX REPLACE "^version = \"([^\"]+)\"$" "\\1" python_version "${python_version_line}")
set(python_scripts "${CMAKE_CURRENT_LIST_DIR}/python")

add_test(NAME python.layout
  COMMAND Python3::Interpreter "${python_scripts}/layout.py" "${ARTIFACTS}" "${python_version}"
          "${TAVRIX_SOURCE_DIR}")
set_tests_properties(python.layout PROPERTIES TIMEOUT 60)

set(python_linux_wheel "${ARTIFACTS}/tavrix-${python_version}-py3-none-manylinux_2_*_x86_64*.whl")
set(python_sdist "${ARTIFACTS}/tavrix-${python_version}.tar.gz")
foreach(kind IN ITEMS linux_wheel sdist)
  add_test(NAME python.installed.${kind}
    COMMAND Python3::Interpreter "${python_scripts}/installed.py" "${python_${kind}}"
            "${RELEASE_WORK_DIR}/python/${kind}" "${TAVRIX_SOURCE_DIR}" "${SERVER}")
  # The sdist's install builds the libraries: CMake, on the cores it is given.
  set_tests_properties(python.installed.${kind} PROPERTIES TIMEOUT 240)
endforeach()
