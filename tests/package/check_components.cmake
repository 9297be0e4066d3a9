# find_package(tavrix COMPONENTS ...) against the installed tree: a component
# that does not exist, or is not installed, fails with a message that names
# it and the ones there are; the others are found. (cmake -P)
#   -DPREFIX=<installed tree> -DWORK_DIR=<dir>
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE configs "${PREFIX}/*/tavrixConfig.cmake")
list(GET configs 0 config)
get_filename_component(package_dir "${config}" DIRECTORY)
# A copy of the libraries' folder without the session build's targets, as a
# tree installed without it; beside the original, so that the relative paths hold.
file(RELATIVE_PATH package_in_prefix "${PREFIX}" "${package_dir}")
string(REGEX REPLACE "/cmake/tavrix$" "" libdir "${package_in_prefix}")
set(partial "${WORK_DIR}/without-session")
file(REMOVE_RECURSE "${partial}")
get_filename_component(libdir_parent "${partial}/${libdir}" DIRECTORY)
file(COPY "${PREFIX}/${libdir}" DESTINATION "${libdir_parent}")
file(GLOB session_targets "${partial}/${package_in_prefix}/tavrix-session-targets*.cmake")
file(REMOVE ${session_targets})

# name | the tree | find_package's arguments after tavrix | found? | what the output says
set(cases
  "misspelt|${PREFIX}|REQUIRED COMPONENTS sesion|no|tavrix has no component \"sesion\". Its components are threaded, direct and session."
  "misspelt beside a good one|${PREFIX}|REQUIRED COMPONENTS threaded sesion|no|tavrix has no component \"sesion\"."
  "misspelt and optional|${PREFIX}|OPTIONAL_COMPONENTS sesion|yes|sesion found: 0"
  "installed|${PREFIX}|REQUIRED COMPONENTS session|yes|session found: 1"
  "not installed|${partial}|REQUIRED COMPONENTS session|no|tavrix components not installed in ${partial}/${package_in_prefix}: session. Installed: threaded, direct."
  "the default|${partial}|REQUIRED|yes|threaded found: 1")
set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 tree)
  list(GET fields 2 arguments)
  list(GET fields 3 found)
  list(GET fields 4 expected)
  math(EXPR index "${index} + 1")
  set(project "${WORK_DIR}/asks-${index}")
  file(REMOVE_RECURSE "${project}")
  string(REGEX REPLACE "^.*COMPONENTS " "" asked "${arguments}")
  string(REPLACE "REQUIRED" "threaded" asked "${asked}")
  file(WRITE "${project}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\n"
    "project(asks LANGUAGES NONE)\n"
    "find_package(tavrix ${arguments})\n"
    "foreach(component IN ITEMS ${asked})\n"
    "  if(tavrix_\${component}_FOUND)\n"
    "    message(STATUS \"\${component} found: 1\")\n"
    "  else()\n"
    "    message(STATUS \"\${component} found: 0\")\n"
    "  endif()\n"
    "endforeach()\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${project}" -B "${project}/build" "-DCMAKE_PREFIX_PATH=${tree}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
  string(FIND "${out}" "${expected}" at)
  if(found STREQUAL "yes" AND NOT result EQUAL 0)
    string(APPEND failures "\n  ${name}: not found: ${out}")
  elseif(found STREQUAL "no" AND result EQUAL 0)
    string(APPEND failures "\n  ${name}: found")
  elseif(at EQUAL -1)
    string(APPEND failures "\n  ${name}: no '${expected}' in: ${out}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "find_package(tavrix ...):${failures}")
endif()
