# Every place that states the version agrees with the one it is set in,
# project(tavrix VERSION ...) in CMakeLists.txt: all four parts, or the first
# three where the format has three (npm). docs/install.md, "Versions", tells
# how they map. (cmake -P)
#   -DSOURCE_DIR=<project source>
cmake_minimum_required(VERSION 3.25)

file(STRINGS "${SOURCE_DIR}/CMakeLists.txt" project_line REGEX "^project\\(tavrix VERSION ")
string(REGEX MATCH "VERSION ([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)" matched "${project_line}")
if(NOT matched)
  message(FATAL_ERROR "CMakeLists.txt: no project(tavrix VERSION MAJOR.MINOR.PATCH.TWEAK)")
endif()
set(full "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}")
set(npm "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
set(failures "")

function(expect where found wanted)
  if(NOT found STREQUAL wanted)
    set(failures "${failures}\n  ${where}: '${found}', not ${wanted}" PARENT_SCOPE)
  endif()
endfunction()

# Manifests: file, then JSON paths (members joined by '|').
foreach(place IN ITEMS
    "bindings/node/package.json;version"
    "bindings/node/package-lock.json;version;packages||version"
    "bindings/node-red/package.json;version;peerDependencies|tavrix"
    "bindings/node-red/package-lock.json;version;packages||version;packages||peerDependencies|tavrix;packages|../node|version")
  list(POP_FRONT place file)
  file(READ "${SOURCE_DIR}/${file}" manifest)
  foreach(path IN LISTS place)
    # Quoted one by one: an unquoted list would lose the empty member (the root package).
    string(REPLACE "|" ";" members "${path}")
    set(quoted "")
    foreach(member IN LISTS members)
      string(APPEND quoted " \"${member}\"")
    endforeach()
    cmake_language(EVAL CODE
      "string(JSON value ERROR_VARIABLE error GET \"\${manifest}\"${quoted})")
    expect("${file} ${path}" "${value}" "${npm}")
  endforeach()
endforeach()

file(STRINGS "${SOURCE_DIR}/bindings/python/pyproject.toml" python_line REGEX "^version = ")
string(REGEX REPLACE "^version = \"([^\"]*)\".*" "\\1" python "${python_line}")
expect("bindings/python/pyproject.toml version" "${python}" "${full}")

# Files made at configure take the project's version, and state none of their own.
foreach(template IN ITEMS cmake/tavrix.pc.in cmake/tavrix-direct.pc.in cmake/tavrix-session.pc.in
                          cmake/tavrix-version.rc.in)
  file(READ "${SOURCE_DIR}/${template}" text)
  string(FIND "${text}" "@PROJECT_VERSION@" at)
  string(REGEX MATCH "[0-9]+[.,][0-9]+[.,][0-9]+" literal "${text}")
  if(at EQUAL -1 OR literal)
    set(failures "${failures}\n  ${template}: not @PROJECT_VERSION@ alone ('${literal}')")
  endif()
endforeach()

# The pages: the npm packages', the zip's and the NuGet package's file names
# (and its folder, Tavrix.<version>), the version resource,
# and the versions page's own statement.
file(GLOB pages "${SOURCE_DIR}/README.md" "${SOURCE_DIR}/docs/*.md" "${SOURCE_DIR}/docs/*.txt"
     "${SOURCE_DIR}/bindings/*/README.md")
foreach(page IN LISTS pages)
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${page}")
  file(READ "${page}" text)
  foreach(kind IN ITEMS "tavrix-([0-9][0-9.]*[0-9])\\.tgz;${npm}"
                        "tavrix-([0-9][0-9.]*[0-9])-win32\\.zip;${full}"
                        "Tavrix\\.([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+);${full}"
                        "version resource ([0-9][0-9.]*[0-9]);${full}")
    list(GET kind 0 pattern)
    list(GET kind 1 wanted)
    string(REGEX MATCHALL "${pattern}" stated "${text}")
    foreach(statement IN LISTS stated)
      string(REGEX REPLACE "${pattern}" "\\1" version "${statement}")
      expect("${name} '${statement}'" "${version}" "${wanted}")
    endforeach()
  endforeach()
endforeach()

file(READ "${SOURCE_DIR}/docs/install.md" install)
if(NOT install MATCHES "This release is `([^`]*)`; its npm packages are `([^`]*)`")
  set(failures "${failures}\n  docs/install.md: no 'This release is `...`; its npm packages are `...`'")
else()
  expect("docs/install.md, the release" "${CMAKE_MATCH_1}" "${full}")
  expect("docs/install.md, the npm packages" "${CMAKE_MATCH_2}" "${npm}")
endif()
# Every version in that section, in whichever of the two forms.
string(REGEX REPLACE ".*\n## Versions\n" "" section "${install}")
string(REGEX REPLACE "\n## .*" "" section "${section}")
string(REGEX MATCHALL "[0-9]+\\.[0-9]+\\.[0-9]+(\\.[0-9]+)?" stated "${section}")
foreach(version IN LISTS stated)
  if(NOT version STREQUAL full AND NOT version STREQUAL npm)
    set(failures "${failures}\n  docs/install.md, Versions: '${version}', neither ${full} nor ${npm}")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "versions that differ from CMakeLists.txt's ${full} (npm ${npm}):${failures}")
endif()
message(STATUS "every stated version agrees with ${full} (npm ${npm})")
