# The Linux tarball unpacked as a user unpacks it, its one folder then moved
# to PREFIX, a path the tarball's tree never lay at (cmake -P).
#   -DTARBALL=<tavrix-<version>-linux-x86_64.tar.gz> -DWORK_DIR=<dir> -DPREFIX=<dir>
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}" "${PREFIX}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf "${TARBALL}" WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${TARBALL}")
endif()
get_filename_component(name "${TARBALL}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" folder "${name}")
file(GLOB unpacked RELATIVE "${WORK_DIR}" "${WORK_DIR}/*")
if(NOT unpacked STREQUAL folder)
  message(FATAL_ERROR "${name} holds ${unpacked}, not the one folder ${folder}")
endif()
get_filename_component(parent "${PREFIX}" DIRECTORY)
file(MAKE_DIRECTORY "${parent}")
file(RENAME "${WORK_DIR}/${folder}" "${PREFIX}")
message(STATUS "${name} unpacked and moved to ${PREFIX}")
