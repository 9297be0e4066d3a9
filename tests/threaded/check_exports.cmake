# Checks that a shared library exports exactly the calls of one build, and
# nothing else: those of the threaded build, or the list EXPECTED.
#   cmake -DNM=<nm> -DLIBRARY=<libtavrix.so> [-DEXPECTED=<name;name;...>] -P check_exports.cmake
if(DEFINED EXPECTED)
  set(expected ${EXPECTED})
else()
  set(expected Mem_Close Mem_Connect Mem_Read Mem_Receive Mem_Reg Mem_TransData Mem_Write)
endif()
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
