# Configures the project as on a machine without the kits' tools (cmake -P):
# the configure succeeds, and each missing tool is a registered test that
# names its Debian package.
#   -DSOURCE_DIR= -DBINARY_DIR= -DGENERATOR= -DMAKE_PROGRAM= -DC_COMPILER= -DCXX_COMPILER=
cmake_minimum_required(VERSION 3.25)

set(missing "${BINARY_DIR}/no-such-tool")
file(REMOVE_RECURSE "${BINARY_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR}
          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER}
          -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DTAVRIX_BUILD_BENCH=OFF
          -DTAVRIX_NODE=${missing} -DTAVRIX_NPM=${missing} -DTAVRIX_MONO=${missing}
          -DTAVRIX_MCS=${missing} -DTAVRIX_FPC=${missing}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the configure without the kits' tools failed:\n${output}")
endif()

execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BINARY_DIR} -N -R "^bindings\\.missing\\."
  OUTPUT_VARIABLE listed)
foreach(program IN ITEMS node npm mono mcs fpc)
  if(NOT listed MATCHES "bindings\\.missing\\.${program}\n")
    message(FATAL_ERROR "no failing test names the missing ${program}:\n${listed}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${BINARY_DIR} -R "^bindings\\.missing\\.node$"
                        --output-on-failure
  OUTPUT_VARIABLE ran ERROR_VARIABLE ran)
if(NOT ran MATCHES "node not found: apt-get install nodejs")
  message(FATAL_ERROR "bindings.missing.node does not name the package nodejs:\n${ran}")
endif()
file(REMOVE_RECURSE "${BINARY_DIR}")
