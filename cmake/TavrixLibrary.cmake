# How a build of the library is made: the shared library of one build, and on
# Windows its import library for __stdcall hosts.
if(WIN32)
  enable_language(RC)
endif()
set(TAVRIX_CMAKE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The import library of a DLL whose .def maps plain names to decorated ones
# (`Mem_Connect = Mem_Connect@12`). The linker's own import library would
# offer the plain names, which a C host compiling the __stdcall declarations
# does not look for; this one offers the decorated names and binds them to the
# plain exports (dlltool --kill-at). It replaces the linker's after each link.
# dlltool names the library's members and its symbols after the output path
# as given: it is given the file's name alone, in its folder, so that the
# library is the same wherever the tree is built.
function(tavrix_stdcall_import_library target def dll)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
  file(STRINGS "${def}" lines)
  set(imports "LIBRARY ${dll}\nEXPORTS\n")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*@[0-9]+)")
      string(APPEND imports "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  set(imports_def "${CMAKE_CURRENT_BINARY_DIR}/${target}-imports.def")
  file(WRITE "${imports_def}" "${imports}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def "${imports_def}" --dllname ${dll}
            --output-lib "$<TARGET_LINKER_FILE_NAME:${target}>"
    WORKING_DIRECTORY "$<TARGET_LINKER_FILE_DIR:${target}>"
    VERBATIM)
endfunction()

# A shared library of one build, named tavrix (or NAME), in its own output
# folder.
#   tavrix_shared_library(<target> CORE <object library> DEF <.def> MAP <version script>
#                         [NAME <file name>] [DESCRIPTION <text>] [VERSION_RESOURCE])
# The core's objects go in whole; the link and platform libraries it uses come
# along as static libraries. On Windows the DLL exports exactly the names of
# the .def, its import library <name>.lib lies beside it, and VERSION_RESOURCE
# adds the version resource made from the project's name and version, with
# the file's name as its internal name and DESCRIPTION (the project's name
# unless given) as its description.
function(tavrix_shared_library target)
  cmake_parse_arguments(ARG "VERSION_RESOURCE" "CORE;DEF;MAP;NAME;DESCRIPTION" "" ${ARGN})
  if(NOT ARG_NAME)
    set(ARG_NAME tavrix)
  endif()
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "${PROJECT_NAME}")
  endif()
  add_library(${target} SHARED $<TARGET_OBJECTS:${ARG_CORE}>)
  target_link_libraries(${target} PRIVATE tavrix_link)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_NAME}
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    LINKER_LANGUAGE CXX)
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
    target_sources(${target} PRIVATE ${ARG_DEF})
    tavrix_stdcall_import_library(${target} ${ARG_DEF} ${ARG_NAME}.dll)
    if(ARG_VERSION_RESOURCE)
      set(TAVRIX_RC_NAME "${ARG_NAME}")
      set(TAVRIX_RC_DESCRIPTION "${ARG_DESCRIPTION}")
      set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc")
      configure_file("${TAVRIX_CMAKE_DIR}/tavrix-version.rc.in" "${rc}" @ONLY)
      target_sources(${target} PRIVATE "${rc}")
    endif()
  else()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${ARG_MAP}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_MAP})
  endif()
endfunction()
