# The Windows zip as a user gets it (cmake -P): packs it with cpack (or takes
# the one -DZIP names, the release's), unpacks it, checks that each build's
# folder holds its DLL, .def, import library and header and that the host
# kits are there, then compiles a C host per build with the cross compiler
# against that folder alone, puts the DLL beside it and runs it under wine. The session build's folder is session/, with
# tavrix-session.dll and the files of that name.
#   -DBUILD_DIR -DCPACK (or -DZIP) -DWORK_DIR -DC_COMPILER -DHOSTS_DIR -DVERSION
#   -DEMULATOR=<command list that runs a .exe>
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
if(ZIP)
  set(zip "${ZIP}")
else()
  run(${CPACK} -G ZIP --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/out")
  set(zip "${WORK_DIR}/out/tavrix-${VERSION}-win32.zip")
endif()
if(NOT EXISTS "${zip}")
  message(FATAL_ERROR "no ${zip}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}"
                WORKING_DIRECTORY "${WORK_DIR}/unpacked" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${zip}")
endif()
set(root "${WORK_DIR}/unpacked/tavrix-${VERSION}-win32")

file(READ "${root}/README.txt" text)
foreach(phrase IN ITEMS "__stdcall" "32-bit" "ERROR_BAD_EXE_FORMAT")
  if(NOT text MATCHES "${phrase}")
    message(FATAL_ERROR "README.txt does not mention ${phrase}")
  endif()
endforeach()

# The host kits beside the DLLs; Visual Basic modules with Windows line ends,
# which the VBA editor's import needs.
foreach(file IN ITEMS README.md dotnet/Tavrix.cs dotnet/README.md pascal/tavrix.pas
                      pascal/example.pas pascal/README.md vba/TavrixThreaded.bas
                      vba/TavrixDirect.bas vba/README.md labview/README.md
                      pascal/tavrix_session.pas pascal/session_example.pas vba/TavrixSession.bas)
  if(NOT EXISTS "${root}/bindings/${file}")
    message(FATAL_ERROR "the zip has no bindings/${file}")
  endif()
  if(file MATCHES "\\.bas$")
    # file(READ) drops the CR of each CR LF: then the file is as many bytes
    # longer than the text as the text has lines.
    file(READ "${root}/bindings/${file}" text)
    file(SIZE "${root}/bindings/${file}" size)
    string(LENGTH "${text}" length)
    string(REGEX REPLACE "[^\n]" "" line_ends "${text}")
    string(LENGTH "${line_ends}" lines)
    math(EXPR crlf_size "${length} + ${lines}")
    if(lines EQUAL 0 OR NOT size EQUAL crlf_size)
      message(FATAL_ERROR "bindings/${file} has lines that do not end in CR LF")
    endif()
  endif()
endforeach()

# The npm packages, and the pages the kits' pages link to.
include("${CMAKE_CURRENT_LIST_DIR}/check_pages.cmake")
tavrix_check_pages("${root}" bindings)

foreach(build IN ITEMS threaded direct session)
  set(library tavrix)
  if(build STREQUAL "threaded")
    set(header tavrix.h)
  elseif(build STREQUAL "direct")
    set(header tavrix_direct.h)
  else()
    set(header tavrix_session.h)
    set(library tavrix-session)
  endif()
  set(folder "${root}/${build}")
  foreach(file IN ITEMS ${library}.dll ${library}.def ${library}.lib ${header})
    if(NOT EXISTS "${folder}/${file}")
      message(FATAL_ERROR "the zip has no ${build}/${file}")
    endif()
  endforeach()

  set(host_dir "${WORK_DIR}/host-${build}")
  file(MAKE_DIRECTORY "${host_dir}")
  run(${C_COMPILER} -std=c11 -Wall -Wextra -Werror -I "${folder}" "${HOSTS_DIR}/${build}_host.c"
      "${folder}/${library}.lib" -o "${host_dir}/${build}_host.exe")
  file(COPY "${folder}/${library}.dll" DESTINATION "${host_dir}")
  execute_process(COMMAND ${EMULATOR} "${host_dir}/${build}_host.exe"
                  WORKING_DIRECTORY "${host_dir}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${build} host failed under wine (${result})")
  endif()
endforeach()
