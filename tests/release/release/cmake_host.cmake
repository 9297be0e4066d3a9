# Configures, builds and runs the cmake_host project against an unpacked
# release tree and a running reference server (cmake -P), and checks that
# each program printed examples/first-call/expected.txt with the tree's own
# library loaded.
#   -DPREFIX=<unpacked tree> -DPORT=<server port> -DSOURCE_DIR=<tavrix source>
#   -DWORK_DIR=<build folder> -DGENERATOR=<CMake generator>
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

set(examples "${SOURCE_DIR}/examples/first-call")
file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}/cmake_host" -B "${WORK_DIR}" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DFIRST_CALLS=${examples}" "-DTAVRIX_PORT=${PORT}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}")

file(READ "${examples}/expected.txt" expected)
foreach(pair IN ITEMS "first_call;libtavrix.so.1" "first_call_session;libtavrix-session.so.1")
  list(GET pair 0 program)
  list(GET pair 1 library)
  execute_process(COMMAND "${WORK_DIR}/${program}" RESULT_VARIABLE result OUTPUT_VARIABLE printed
                  TIMEOUT 30)
  if(NOT result EQUAL 0 OR NOT printed STREQUAL expected)
    message(FATAL_ERROR "${program} ended with ${result} and printed\n${printed}\nnot\n${expected}")
  endif()
  # The run path CMake gave the host names the moved tree.
  execute_process(COMMAND ldd "${WORK_DIR}/${program}" OUTPUT_VARIABLE loaded)
  string(FIND "${loaded}" "${library} => ${PREFIX}/lib/${library} " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${program} does not load ${library} from ${PREFIX}/lib:\n${loaded}")
  endif()
  message(STATUS "${program}: as expected.txt, with ${PREFIX}/lib/${library}")
endforeach()
