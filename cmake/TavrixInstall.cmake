# Install rules and package files for both builds.
#
# Layout under the prefix (GNUInstallDirs names):
#   <includedir>/tavrix.h, <includedir>/tavrix_direct.h
#   <libdir>/libtavrix.so*                 threaded build
#   <libdir>/tavrix-direct/libtavrix.so    direct build (same name, own folder)
#   <libdir>/libtavrix-session.so*         session build; header tavrix_session.h
#   <libdir>/cmake/tavrix/                 find_package(tavrix): tavrix::threaded, tavrix::direct
#   <libdir>/pkgconfig/tavrix.pc, tavrix-direct.pc, tavrix-session.pc
#   <datadir>/tavrix/python/               the Python package (pip installs this folder)
#   <datadir>/tavrix/bindings/             the host kits, node/ and node-red/ the npm packages
#   <datadir>/tavrix/docs/                 the pages, which the kits' pages link to
# On Windows each build gets its own folder instead, as in the zip package:
#   threaded/ and direct/, each with tavrix.dll, tavrix.def, the import library
#   and the build's header; session/ with tavrix-session.dll, its .def, import
#   library and header; bindings/ with the host kits and docs/ with the pages.
# Every path in the package files is relative to the file itself, so an
# installed tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAVRIX_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/tavrix")
set(TAVRIX_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# The path from `from_dir` to the prefix, both relative to the prefix, for
# package files that locate the prefix from where they lie.
function(tavrix_path_to_prefix out from_dir)
  if(IS_ABSOLUTE "${from_dir}")
    message(FATAL_ERROR "tavrix: ${from_dir} must lie under the install prefix")
  endif()
  file(RELATIVE_PATH relative "/prefix/${from_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" relative "${relative}")
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# tavrix_install_build(<target> NAME <threaded|direct> HEADER <file> DEF <file>
#                      PC <pkg-config name> LIBDIR <dir under the prefix>)
function(tavrix_install_build target)
  cmake_parse_arguments(ARG "" "NAME;HEADER;DEF;PC;LIBDIR" "" ${ARGN})
  if(WIN32)
    set(libdir "${ARG_NAME}")
    set(includedir "${ARG_NAME}")
  else()
    set(libdir "${ARG_LIBDIR}")
    set(includedir "${CMAKE_INSTALL_INCLUDEDIR}")
  endif()

  set_target_properties(${target} PROPERTIES EXPORT_NAME ${ARG_NAME})
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${includedir}>)
  add_library(tavrix::${ARG_NAME} ALIAS ${target})

  install(TARGETS ${target} EXPORT tavrix-${ARG_NAME}-targets
    LIBRARY DESTINATION "${libdir}"
    RUNTIME DESTINATION "${libdir}"
    ARCHIVE DESTINATION "${libdir}")
  install(FILES "${PROJECT_SOURCE_DIR}/include/${ARG_HEADER}" DESTINATION "${includedir}")
  install(EXPORT tavrix-${ARG_NAME}-targets
    NAMESPACE tavrix::
    DESTINATION "${TAVRIX_CMAKE_PACKAGE_DIR}")

  if(WIN32)
    install(FILES "${ARG_DEF}" DESTINATION "${libdir}")
  else()
    tavrix_path_to_prefix(TAVRIX_PC_TO_PREFIX "${TAVRIX_PKGCONFIG_DIR}")
    set(TAVRIX_PC_LIBDIR "${libdir}")
    set(TAVRIX_PC_INCLUDEDIR "${includedir}")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/${ARG_PC}.pc.in"
                   "${PROJECT_BINARY_DIR}/pkgconfig/${ARG_PC}.pc" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${ARG_PC}.pc" DESTINATION "${TAVRIX_PKGCONFIG_DIR}")
  endif()
endfunction()

tavrix_install_build(tavrix_threaded NAME threaded HEADER tavrix.h
  DEF "${PROJECT_SOURCE_DIR}/threaded/tavrix.def"
  PC tavrix LIBDIR "${CMAKE_INSTALL_LIBDIR}")
tavrix_install_build(tavrix_direct NAME direct HEADER tavrix_direct.h
  DEF "${PROJECT_SOURCE_DIR}/direct/tavrix.def"
  PC tavrix-direct LIBDIR "${CMAKE_INSTALL_LIBDIR}/tavrix-direct")
if(TARGET tavrix_session)
  tavrix_install_build(tavrix_session NAME session HEADER tavrix_session.h
    DEF "${PROJECT_SOURCE_DIR}/session/tavrix-session.def"
    PC tavrix-session LIBDIR "${CMAKE_INSTALL_LIBDIR}")
endif()

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/tavrixConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/cmake/tavrixConfig.cmake"
  INSTALL_DESTINATION "${TAVRIX_CMAKE_PACKAGE_DIR}")
# 32-bit on Windows, 64-bit elsewhere: the version file turns away a consumer
# of another pointer size.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/cmake/tavrixConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/cmake/tavrixConfig.cmake"
  "${PROJECT_BINARY_DIR}/cmake/tavrixConfigVersion.cmake"
  DESTINATION "${TAVRIX_CMAKE_PACKAGE_DIR}")

# The Python binding, with the paths from its own folder to each build's
# library recorded, so that tavrix.load() finds the installed builds without
# being told where (and still does after the tree is moved).
if(WIN32)
  set(threaded_file "threaded/tavrix.dll")
  set(direct_file "direct/tavrix.dll")
  set(session_file "session/tavrix-session.dll")
else()
  set(threaded_file "${CMAKE_INSTALL_LIBDIR}/libtavrix.so.${PROJECT_VERSION_MAJOR}")
  set(direct_file "${CMAKE_INSTALL_LIBDIR}/tavrix-direct/libtavrix.so")
  set(session_file "${CMAKE_INSTALL_LIBDIR}/libtavrix-session.so.${PROJECT_VERSION_MAJOR}")
endif()
tavrix_path_to_prefix(python_to_prefix "${TAVRIX_PYTHON_DIR}/tavrix")
file(WRITE "${PROJECT_BINARY_DIR}/python/_layout.py"
  "\"\"\"Where cmake --install put the libraries, relative to this folder.\"\"\"\n"
  "LIBRARIES = {\n"
  "    \"threaded\": \"${python_to_prefix}/${threaded_file}\",\n"
  "    \"direct\": \"${python_to_prefix}/${direct_file}\",\n"
  "    \"session\": \"${python_to_prefix}/${session_file}\",\n"
  "}\n")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/bindings/python/tavrix" DESTINATION "${TAVRIX_PYTHON_DIR}"
  FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
install(FILES "${PROJECT_BINARY_DIR}/python/_layout.py" DESTINATION "${TAVRIX_PYTHON_DIR}/tavrix")
# What pip needs to install the package from the installed tree
# (pip install <prefix>/share/tavrix/python).
install(FILES "${PROJECT_SOURCE_DIR}/bindings/python/pyproject.toml" DESTINATION "${TAVRIX_PYTHON_DIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/bindings/python/build_backend/"
  DESTINATION "${TAVRIX_PYTHON_DIR}/build_backend"
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

# The host kits: bindings/ in the Windows tree (and zip), beside the DLLs;
# <datadir>/tavrix/bindings elsewhere.
if(WIN32)
  set(TAVRIX_KITS_DIR bindings)
else()
  set(TAVRIX_KITS_DIR "${CMAKE_INSTALL_DATADIR}/tavrix/bindings")
endif()
# results.json: the session results and link states every kit names, which
# the page links to.
install(FILES "${PROJECT_SOURCE_DIR}/bindings/README.md" "${PROJECT_SOURCE_DIR}/bindings/results.json"
  DESTINATION "${TAVRIX_KITS_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/bindings/dotnet/Tavrix.cs" "${PROJECT_SOURCE_DIR}/bindings/dotnet/README.md"
  DESTINATION "${TAVRIX_KITS_DIR}/dotnet")
install(FILES "${PROJECT_SOURCE_DIR}/bindings/pascal/tavrix.pas" "${PROJECT_SOURCE_DIR}/bindings/pascal/example.pas"
  "${PROJECT_SOURCE_DIR}/bindings/pascal/tavrix_session.pas" "${PROJECT_SOURCE_DIR}/bindings/pascal/session_example.pas"
  "${PROJECT_SOURCE_DIR}/bindings/pascal/README.md"
  DESTINATION "${TAVRIX_KITS_DIR}/pascal")
install(FILES "${PROJECT_SOURCE_DIR}/bindings/vba/TavrixThreaded.bas" "${PROJECT_SOURCE_DIR}/bindings/vba/TavrixDirect.bas"
  "${PROJECT_SOURCE_DIR}/bindings/vba/TavrixSession.bas" "${PROJECT_SOURCE_DIR}/bindings/vba/README.md"
  DESTINATION "${TAVRIX_KITS_DIR}/vba")
install(FILES "${PROJECT_SOURCE_DIR}/bindings/labview/README.md" DESTINATION "${TAVRIX_KITS_DIR}/labview")

# The Node.js binding and the Node-RED nodes, each folder as npm packs it:
# package.json and what its "files" list names, without node_modules, lock
# file or tests.
foreach(package IN ITEMS node node-red)
  set(folder "${PROJECT_SOURCE_DIR}/bindings/${package}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${folder}/package.json")
  file(READ "${folder}/package.json" manifest)
  string(JSON count LENGTH "${manifest}" files)
  set(entries package.json)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON entry GET "${manifest}" files ${index})
    string(REGEX REPLACE "/+$" "" entry "${entry}")
    file(GLOB matched RELATIVE "${folder}" LIST_DIRECTORIES true "${folder}/${entry}")
    list(APPEND entries ${matched})
  endforeach()
  foreach(entry IN LISTS entries)
    get_filename_component(within "${entry}" DIRECTORY)
    if(IS_DIRECTORY "${folder}/${entry}")
      install(DIRECTORY "${folder}/${entry}/" DESTINATION "${TAVRIX_KITS_DIR}/${package}/${entry}")
    else()
      install(FILES "${folder}/${entry}" DESTINATION "${TAVRIX_KITS_DIR}/${package}/${within}")
    endif()
  endforeach()
endforeach()

# The pages, beside the kits, so that the kits' pages and the reference link
# each other as in the source tree; the benchmark figures they cite.
if(WIN32)
  set(tavrix_share .)
else()
  set(tavrix_share "${CMAKE_INSTALL_DATADIR}/tavrix")
endif()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${tavrix_share}/docs")
install(FILES "${PROJECT_SOURCE_DIR}/bench/README.md" DESTINATION "${tavrix_share}/bench")

# The Windows zip: cmake --build <windows build> --target package (or cpack
# in the build folder) packs the installed tree above, with the text on
# calling conventions and the 32-bit rule, into tavrix-<version>-win32.zip.
if(WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/docs/windows-package.txt" DESTINATION . RENAME README.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME tavrix)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME "tavrix-${PROJECT_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON) # the DLLs without their debugging information
  set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
  include(CPack)
endif()
