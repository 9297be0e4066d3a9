# Drives the consumer-project tests (cmake -P).
#   -DSTEP=install   -DBUILD_DIR=<tavrix build> -DWORK_DIR=<dir>
#       installs into <dir>/staged, then moves that tree to <dir>/prefix, so
#       the consumers see a tree that does not lie where it was installed.
#   -DSTEP=consume   -DVIA=<find_package|pkg-config> -DSOURCE_DIR=<tests/consumer>
#       -DWORK_DIR=<dir> -DGENERATOR=<generator> [-DC_COMPILER=<cc>]
#       configures, builds and runs the consumer hosts against <dir>/prefix.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE "${WORK_DIR}/staged" "${prefix}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/staged")
  file(RENAME "${WORK_DIR}/staged" "${prefix}")
elseif(STEP STREQUAL "consume")
  set(binary "${WORK_DIR}/consumer-${VIA}")
  file(REMOVE_RECURSE "${binary}")
  set(configure ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${binary}" -G "${GENERATOR}"
      -DTAVRIX_VIA=${VIA})
  if(C_COMPILER)
    list(APPEND configure -DCMAKE_C_COMPILER=${C_COMPILER})
  endif()
  if(VIA STREQUAL "find_package")
    run(${configure} -DCMAKE_PREFIX_PATH=${prefix})
  else()
    file(GLOB pc_dirs "${prefix}/*/pkgconfig" "${prefix}/*/*/pkgconfig")
    string(JOIN ":" pc_path ${pc_dirs})
    run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_path} ${configure})
  endif()
  run(${CMAKE_COMMAND} --build "${binary}")
  run("${binary}/threaded_host")
  run("${binary}/direct_host")
else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
