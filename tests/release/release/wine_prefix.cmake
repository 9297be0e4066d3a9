# Makes the wine prefix the Windows zip's hosts run in, once (cmake -P), as
# the windows build makes its own: wineboot, then the wine server's end.
#   -DPREFIX=<folder> -DWINEBOOT=<wineboot> -DWINESERVER=<wineserver>
cmake_minimum_required(VERSION 3.25)

if(EXISTS "${PREFIX}/tavrix-ready.stamp")
  return()
endif()
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
          ${WINEBOOT} --init
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wineboot --init failed (${result}) for ${PREFIX}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${PREFIX} ${WINESERVER} -w)
file(TOUCH "${PREFIX}/tavrix-ready.stamp")
