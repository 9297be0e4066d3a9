# Checks a tavrix DLL as a Windows host sees it, from `objdump -p` and the
# file's bytes:
#   cmake -DDLL=<file> -DOBJDUMP=<objdump> -DDEF=<the build's tavrix.def>
#         [-DVERSION=<a.b.c.d> [-DINTERNAL_NAME=<name>] [-DDESCRIPTION=<text>]]
#         -P check_dll.cmake
# - PE32 for i386;
# - exactly the names of the .def in its export table, undecorated (no @N
#   forms);
# - imports from system DLLs only: KERNEL32, WS2_32, msvcrt or the ucrt API
#   sets, never a compiler runtime (libstdc++, libgcc, libwinpthread);
# - none of the system functions that only a thread runtime linked in
#   statically calls (winpthreads, which the C++ runtime's guarded statics,
#   exception state and emulated thread-locals bring along, and which leaves
#   handles and memory behind at every unload of the DLL);
# - with VERSION: a version resource whose file and product versions are
#   VERSION, whose ProductName is "tavrix", whose InternalName is
#   INTERNAL_NAME (OriginalFilename INTERNAL_NAME.dll) and whose
#   FileDescription is DESCRIPTION, both "tavrix" unless given; without
#   VERSION: no resources at all.
cmake_policy(VERSION 3.25)

foreach(required DLL OBJDUMP DEF)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_dll: ${required} not given")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump -p ${DLL} failed")
endif()

set(problems "")
macro(problem text)
  list(APPEND problems "${text}")
endmacro()

if(NOT dump MATCHES "file format pei-i386")
  problem("not a PE image for i386")
endif()
if(NOT dump MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
  problem("not PE32")
endif()
if(NOT dump MATCHES "\n[ \t]+DLL\n")
  problem("not flagged as a DLL")
endif()

# Export names: the lines "[   n] Name" of the name pointer table, up to the
# blank line that ends it.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" table_at)
set(exports "")
if(NOT table_at EQUAL -1)
  string(SUBSTRING "${dump}" ${table_at} -1 table)
  string(REPLACE "\n" ";" table_lines "${table}")
  list(REMOVE_AT table_lines 0)
  foreach(line IN LISTS table_lines)
    if(NOT line MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ ]+)$")
      break()
    endif()
    list(APPEND exports "${CMAKE_MATCH_1}")
  endforeach()
endif()
list(SORT exports)
include("${CMAKE_CURRENT_LIST_DIR}/def_exports.cmake")
tavrix_def_exports(expected decorated "${DEF}")
list(SORT expected)
if(NOT exports STREQUAL expected)
  problem("exports are [${exports}], expected [${expected}]")
endif()

# Imported DLLs.
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(LENGTH imports import_count)
if(import_count EQUAL 0)
  problem("no import table found")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" name "${import}")
  string(TOLOWER "${name}" lower)
  if(NOT lower MATCHES "^(kernel32|ws2_32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\\.dll$")
    problem("imports ${name}, not a system DLL")
  endif()
endforeach()

# Functions of the import table: "<hint-name RVA> <hint> <name>" lines.
foreach(function IN ITEMS CreateSemaphoreA DuplicateHandle SuspendThread TlsAlloc TlsSetValue
                          AddVectoredExceptionHandler _beginthreadex)
  if(dump MATCHES "\n[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+${function}\n")
    problem("imports ${function}: a thread runtime is linked in")
  endif()
endforeach()

# Bytes in a hex dump of the file: UTF-16LE text, 32-bit little-endian words.
function(utf16_hex out text)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\100" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
function(word_hex out value)
  math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" value "${value}")
  string(LENGTH "${value}" length)
  while(length LESS 8)
    string(PREPEND value "0")
    math(EXPR length "${length} + 1")
  endwhile()
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" value "${value}")
  string(TOLOWER "${value}" value)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

string(FIND "${dump}" "The .rsrc Resource Directory section" resources_at)
if(DEFINED VERSION AND NOT VERSION STREQUAL "")
  if(resources_at EQUAL -1 OR NOT dump MATCHES "Type Table:[^\n]*\n[^\n]*Entry: ID: 0x000010")
    problem("no version resource (type 16) in the resource directory")
  endif()
  file(READ "${DLL}" bytes HEX)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$" parts "${VERSION}")
  math(EXPR most "(${CMAKE_MATCH_1} << 16) | ${CMAKE_MATCH_2}")
  math(EXPR least "(${CMAKE_MATCH_3} << 16) | ${CMAKE_MATCH_4}")
  word_hex(most_hex ${most})
  word_hex(least_hex ${least})
  # VS_FIXEDFILEINFO: signature, structure version, file version (most and
  # least significant words), product version.
  set(fixed "bd04effe00000100${most_hex}${least_hex}${most_hex}${least_hex}")
  string(FIND "${bytes}" "${fixed}" found)
  if(found EQUAL -1)
    problem("no fixed version info with file and product version ${VERSION}")
  endif()
  if(NOT DEFINED INTERNAL_NAME)
    set(INTERNAL_NAME tavrix)
  endif()
  if(NOT DEFINED DESCRIPTION)
    set(DESCRIPTION tavrix)
  endif()
  set(FileDescription_value "${DESCRIPTION}")
  set(InternalName_value "${INTERNAL_NAME}")
  set(OriginalFilename_value "${INTERNAL_NAME}.dll")
  set(ProductName_value tavrix)
  foreach(key FileDescription InternalName OriginalFilename ProductName)
    utf16_hex(key_hex "${key}")
    utf16_hex(value_hex "${${key}_value}")
    # Key, its terminating zero, padding to a 32-bit boundary, the value.
    string(REGEX MATCH "${key_hex}0000(0000)?${value_hex}0000" found "${bytes}")
    if(found STREQUAL "")
      problem("${key} is not \"${${key}_value}\"")
    endif()
  endforeach()
  foreach(key FileVersion ProductVersion)
    utf16_hex(key_hex "${key}")
    utf16_hex(value_hex "${VERSION}")
    string(REGEX MATCH "${key_hex}0000(0000)?${value_hex}0000" found "${bytes}")
    if(found STREQUAL "")
      problem("${key} is not \"${VERSION}\"")
    endif()
  endforeach()
elseif(NOT resources_at EQUAL -1)
  problem("carries resources, expected none")
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
set(summary "${DLL}: PE32 i386, exports [${exports}], imports only system DLLs")
if(VERSION)
  string(APPEND summary ", version ${VERSION}")
endif()
message(STATUS "${summary}")
