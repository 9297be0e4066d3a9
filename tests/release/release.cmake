# The release as a whole (tools/release.sh): made twice, the same bytes; its
# SHA256SUMS; the Linux tarball's tree moved elsewhere and used through its
# CMake package and its pkg-config files; the Windows zip as CPack would make
# it, with a C host per build run under wine. Scripts in release/.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(release_scripts "${CMAKE_CURRENT_LIST_DIR}/release")
set(release_work "${RELEASE_WORK_DIR}/release")
file(STRINGS "${TAVRIX_SOURCE_DIR}/CMakeLists.txt" project_line REGEX "^project\\(tavrix VERSION ")
string(REGEX REPLACE ".*VERSION ([0-9.]+).*" "\\1" release_version "${project_line}")

# The whole release again, from this source tree into a folder under the
# work folder, with the first run's SOURCE_DATE_EPOCH: every build path
# differs, the bytes must not.
set(second "${release_work}/second/artifacts")
add_test(NAME release.second_run
  COMMAND Python3::Interpreter "${release_scripts}/second_release.py" "${ARTIFACTS}"
          "${TAVRIX_SOURCE_DIR}" "${second}")
set_tests_properties(release.second_run PROPERTIES FIXTURES_SETUP release_second TIMEOUT 600)
add_test(NAME release.reproducible
  COMMAND Python3::Interpreter "${release_scripts}/compare_artifacts.py" "${ARTIFACTS}" "${second}")
set_tests_properties(release.reproducible PROPERTIES FIXTURES_REQUIRED release_second TIMEOUT 120)
# The second run's Windows tree, packed by CPack: the release's zip holds the same.
add_test(NAME release.zip_as_cpack
  COMMAND Python3::Interpreter "${release_scripts}/zip_as_cpack.py" "${ARTIFACTS}"
          "${CMAKE_CPACK_COMMAND}" "${second}.scratch/build/win32-ia32" "${release_work}/cpack")
set_tests_properties(release.zip_as_cpack PROPERTIES FIXTURES_REQUIRED release_second TIMEOUT 120)

add_test(NAME release.sha256sums
  COMMAND Python3::Interpreter "${release_scripts}/check_sums.py" "${ARTIFACTS}")
set_tests_properties(release.sha256sums PROPERTIES TIMEOUT 60)

# The Linux tarball, unpacked and moved to a path it was never made at.
set(tarball "${ARTIFACTS}/tavrix-${release_version}-linux-x86_64.tar.gz")
set(moved "${release_work}/tarball/moved/tavrix")
add_test(NAME release.tarball.unpack
  COMMAND ${CMAKE_COMMAND} -DTARBALL=${tarball} -DWORK_DIR=${release_work}/tarball/unpacked
          -DPREFIX=${moved} -P "${release_scripts}/unpack_tarball.cmake")
set_tests_properties(release.tarball.unpack PROPERTIES FIXTURES_SETUP release_tarball TIMEOUT 60)
# The README's first calls, built through find_package(tavrix).
add_test(NAME release.tarball.cmake_package
  COMMAND "${TAVRIX_SOURCE_DIR}/bindings/with-server.sh" "${SERVER}"
          ${CMAKE_COMMAND} -DPREFIX=${moved} -DPORT=@PORT@ -DSOURCE_DIR=${TAVRIX_SOURCE_DIR}
          -DWORK_DIR=${release_work}/tarball/cmake-host "-DGENERATOR=${CMAKE_GENERATOR}"
          -P "${release_scripts}/cmake_host.cmake")
# docs/install.md's pkg-config block as written, and its first hosts run.
add_test(NAME release.tarball.pkg_config
  COMMAND Python3::Interpreter "${TAVRIX_SOURCE_DIR}/tests/package/install_page.py"
          "${TAVRIX_SOURCE_DIR}" "${moved}" lib "${SERVER}")
set_tests_properties(release.tarball.cmake_package release.tarball.pkg_config PROPERTIES
  FIXTURES_REQUIRED release_tarball TIMEOUT 120)

# The Windows zip as package.windows_zip checks CPack's: each build's folder,
# the kits, the pages, and a C host per build linked against the folder
# alone and run under wine, in a prefix of the work folder's own.
find_program(RELEASE_MINGW_CC i686-w64-mingw32-gcc-posix)
find_program(RELEASE_WINEBOOT wineboot)
find_program(RELEASE_WINESERVER wineserver)
if(RELEASE_MINGW_CC AND RELEASE_WINEBOOT AND RELEASE_WINESERVER)
  set(wine_prefix "${release_work}/wine-prefix")
  add_test(NAME release.zip.wine_prefix
    COMMAND ${CMAKE_COMMAND} -DPREFIX=${wine_prefix} -DWINEBOOT=${RELEASE_WINEBOOT}
            -DWINESERVER=${RELEASE_WINESERVER} -P "${release_scripts}/wine_prefix.cmake")
  set_tests_properties(release.zip.wine_prefix PROPERTIES FIXTURES_SETUP release_wine TIMEOUT 120)
  add_test(NAME release.zip.windows_hosts
    COMMAND ${CMAKE_COMMAND} -DZIP=${ARTIFACTS}/tavrix-${release_version}-win32.zip
            -DWORK_DIR=${release_work}/zip -DC_COMPILER=${RELEASE_MINGW_CC}
            -DHOSTS_DIR=${TAVRIX_SOURCE_DIR}/tests/consumer -DVERSION=${release_version}
            "-DEMULATOR=${TAVRIX_SOURCE_DIR}/cmake/wine-run.sh;${wine_prefix}"
            -P "${TAVRIX_SOURCE_DIR}/tests/package/run_windows_package.cmake")
  set_tests_properties(release.zip.windows_hosts PROPERTIES FIXTURES_REQUIRED release_wine TIMEOUT 300)
else()
  add_test(NAME release.zip.windows_hosts
    COMMAND ${CMAKE_COMMAND} -E echo
            "the Windows zip's hosts need i686-w64-mingw32-gcc-posix and wine (Debian: g++-mingw-w64-i686 wine wine32:i386)")
  set_tests_properties(release.zip.windows_hosts PROPERTIES FAIL_REGULAR_EXPRESSION "need")
endif()
