# Checks that a shared library exports exactly the names of its build's .def
# file, each as code, and nothing else (the version script must agree).
#   cmake -DNM=<nm> -DLIBRARY=<libtavrix.so> -DDEF=<tavrix.def> -P check_exports.cmake
include("${CMAKE_CURRENT_LIST_DIR}/def_exports.cmake")
tavrix_def_exports(expected decorated "${DEF}")
list(SORT expected)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

set(found "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ ]+)$")
    list(APPEND found "${CMAKE_MATCH_2}")
    if(NOT CMAKE_MATCH_1 STREQUAL "T")
      message(FATAL_ERROR "${CMAKE_MATCH_2} is exported as '${CMAKE_MATCH_1}', not as code")
    endif()
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected line in the symbol listing: ${line}")
  endif()
endforeach()
list(SORT found)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${found}\nexpected exactly:\n  ${expected}")
endif()
message(STATUS "exports: ${found}")
