# Every TAVRIX_* setting of the build, in one place, and what each one does
# to the compiler settings. docs/building.md lists them all.

# What is built besides the library. Tests, tools and benchmarks by default
# only when tavrix is the project being built, not when a host project takes
# it in with add_subdirectory or FetchContent.
option(TAVRIX_BUILD_TESTS "Build the test suites and register them with CTest" ${PROJECT_IS_TOP_LEVEL})
option(TAVRIX_BUILD_TOOLS
  "Build the reference server, the command-line host and the demo (the tests need them: TAVRIX_BUILD_TESTS builds them too)"
  ${PROJECT_IS_TOP_LEVEL})
option(TAVRIX_BUILD_BENCH "Build the benchmarks where Google Benchmark is found (tools/bench.sh)" ${PROJECT_IS_TOP_LEVEL})

option(TAVRIX_WERROR "Treat compiler warnings as errors" OFF)
set(TAVRIX_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")
option(TAVRIX_FUZZ "Build the fuzz targets (clang's libFuzzer)" OFF)
set(TAVRIX_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz test runs")
option(TAVRIX_MEMCHECK "Run the test programs under valgrind memcheck" OFF)
# Every test program also runs once on its own, as a developer runs it: all
# its tests in one process, shuffled and three times over, so that a test
# that leans on another's leftovers or on a fresh process fails. Valgrind
# makes that too slow for the memcheck build.
if(TAVRIX_MEMCHECK)
  set(standalone_default OFF)
else()
  set(standalone_default ON)
endif()
option(TAVRIX_STANDALONE_RUNS "Run each test program on its own, shuffled and repeated" ${standalone_default})
include(GNUInstallDirs)
set(TAVRIX_PYTHON_DIR "${CMAKE_INSTALL_DATADIR}/tavrix/python" CACHE STRING
    "Where the Python package tavrix is installed, relative to the prefix")
# Cross-built for Windows: test programs run under wine, in a prefix of the
# build tree's own, made once before the first program runs (tests/); 
# wine-run.sh says how they are started.
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(TAVRIX_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix the test programs run in")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh" "${TAVRIX_WINE_PREFIX}")
endif()

# Compiler settings shared by every target, and the stricter ones of the
# library code itself.

# Warnings belong to the project's own targets, which link tavrix_warnings
# (tavrix_project_code); code built alongside, such as GoogleTest from the
# system's sources, keeps its own. Errors only where asked for: every preset
# turns TAVRIX_WERROR on, a packager's plain build leaves it off, so a newer
# compiler's new warning does not stop that build.
add_library(tavrix_warnings INTERFACE)
target_compile_options(tavrix_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra>
  $<$<AND:$<BOOL:${TAVRIX_WERROR}>,$<COMPILE_LANGUAGE:C,CXX>>:-Werror>)

# Gives `target` (any target of the project's own code) its warnings.
function(tavrix_project_code target)
  target_link_libraries(${target} PRIVATE tavrix_warnings)
endfunction()

if(TAVRIX_SANITIZE)
  add_compile_options(-fsanitize=${TAVRIX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TAVRIX_SANITIZE})
endif()

# Fuzzing: every target gets libFuzzer's coverage instrumentation; only the
# fuzz targets link its driver (fuzz/).
if(TAVRIX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Library code: no exceptions, no RTTI, nothing visible but the exports.
function(tavrix_library_code target)
  tavrix_project_code(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
