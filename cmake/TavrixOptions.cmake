# Compiler settings shared by every target, and the stricter ones of the
# library code itself.

add_compile_options(-Wall -Wextra -Werror)

set(TAVRIX_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
if(TAVRIX_SANITIZE)
  add_compile_options(-fsanitize=${TAVRIX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TAVRIX_SANITIZE})
endif()

# Library code: no exceptions, no RTTI, nothing visible but the exports.
function(tavrix_library_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A shared library of one build, named tavrix, in its own output folder.
#   tavrix_shared_library(<target> CORE <object library> DEF <.def> MAP <version script>)
# The core's objects go in whole; the link and platform libraries it uses come
# along as static libraries.
function(tavrix_shared_library target)
  cmake_parse_arguments(ARG "" "CORE;DEF;MAP" "" ${ARGN})
  add_library(${target} SHARED $<TARGET_OBJECTS:${ARG_CORE}>)
  target_link_libraries(${target} PRIVATE tavrix_link)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME tavrix
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    LINKER_LANGUAGE CXX)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    target_sources(${target} PRIVATE ${ARG_DEF})
  else()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${ARG_MAP}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_MAP})
  endif()
endfunction()
