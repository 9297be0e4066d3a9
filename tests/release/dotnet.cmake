# The NuGet package, Tavrix.<version>.nupkg (tools/release/dotnet.sh): laid
# out as NuGet reads it; taken by a host under Mono as extracted and through
# a .NET Framework project built by xbuild, each doing the first calls of
# the three builds against the reference server with nothing else naming the
# library; the error of a native file made for another machine; and made
# again from its own native files, the same bytes. Scripts in dotnet/.
set(dotnet_tests "${CMAKE_CURRENT_LIST_DIR}/dotnet")
set(dotnet_work "${RELEASE_WORK_DIR}/dotnet")

find_program(DOTNET_RELEASE_PYTHON3 python3)
foreach(program IN ITEMS mono mcs xbuild)
  find_program(DOTNET_RELEASE_${program} ${program})
endforeach()
set(dotnet_missing "")
if(NOT DOTNET_RELEASE_PYTHON3)
  string(APPEND dotnet_missing " python3 (apt-get install python3)")
endif()
if(NOT DOTNET_RELEASE_mono OR NOT DOTNET_RELEASE_mcs OR NOT DOTNET_RELEASE_xbuild)
  string(APPEND dotnet_missing " mono, mcs or xbuild (apt-get install mono-runtime mono-mcs mono-devel)")
endif()

if(dotnet_missing)
  add_test(NAME dotnet.package.tools
    COMMAND sh -c "echo 'the NuGet package tests need${dotnet_missing}' >&2; exit 1")
else()
  add_test(NAME dotnet.package.layout
    COMMAND ${DOTNET_RELEASE_PYTHON3} "${dotnet_tests}/check_package.py" "${ARTIFACTS}" "${TAVRIX_SOURCE_DIR}")
  add_test(NAME dotnet.package.wrong_machine
    COMMAND "${dotnet_tests}/package.sh" wrong-machine "${ARTIFACTS}" "${dotnet_work}/wrong-machine")
  add_test(NAME dotnet.package.reproducible
    COMMAND "${dotnet_tests}/package.sh" reproducible "${ARTIFACTS}" "${dotnet_work}/reproducible"
            "${TAVRIX_SOURCE_DIR}")
  if(SERVER)
    add_test(NAME dotnet.package.extracted
      COMMAND "${dotnet_tests}/package.sh" extracted "${ARTIFACTS}" "${dotnet_work}/extracted" "${SERVER}")
    add_test(NAME dotnet.package.project
      COMMAND "${dotnet_tests}/package.sh" project "${ARTIFACTS}" "${dotnet_work}/project" "${SERVER}")
  else()
    add_test(NAME dotnet.package.server
      COMMAND sh -c "echo 'the NuGet package first calls need -DSERVER=<tavrix-server>' >&2; exit 1")
  endif()
  set_tests_properties(dotnet.package.layout dotnet.package.wrong_machine dotnet.package.reproducible
    PROPERTIES TIMEOUT 60)
  if(SERVER)
    set_tests_properties(dotnet.package.extracted dotnet.package.project PROPERTIES TIMEOUT 60)
  endif()
endif()
