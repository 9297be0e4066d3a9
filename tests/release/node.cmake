# The release's npm packages (tools/release/node.sh): tavrix-<version>.tgz,
# which carries the libraries, and node-red-contrib-tavrix-<version>.tgz.
# Each test installs them offline (npm's cache, which tools/node-packages.sh
# fills) into a fresh project under RELEASE_WORK_DIR, with no TAVRIX_*
# variable set, through the pages' own install commands:
#   node.release.linux         the package's own libraries found, the
#                              README's first calls against the reference
#                              server, the bitness error, the Node-RED nodes
#                              loaded by a real Node-RED;
#   node.release.wine          the same package in the 32-bit Windows
#                              Node.js under wine: the first calls, its DLLs
#                              found, its Linux library told apart;
#   node.release.reproducible  the tarballs packed again from their own
#                              libraries at their epoch: the same bytes.
set(node_release "${CMAKE_CURRENT_LIST_DIR}/node")
set(node_work "${RELEASE_WORK_DIR}/node")

# node_release_tool(<variable> <program> <package>): the program, or a
# failing test that names its Debian package.
function(node_release_tool variable program package)
  find_program(${variable} ${program})
  if(NOT ${variable} AND NOT TEST node.release.missing.${program})
    add_test(NAME node.release.missing.${program}
      COMMAND sh -c "echo '${program} not found: apt-get install ${package}' >&2; exit 1")
  endif()
endfunction()
node_release_tool(NODE_RELEASE_NODE node nodejs)
node_release_tool(NODE_RELEASE_NPM npm npm)
node_release_tool(NODE_RELEASE_WINE wine wine)

if(NODE_RELEASE_NODE AND NODE_RELEASE_NPM)
  add_test(NAME node.release.reproducible
    COMMAND "${node_release}/reproducible.sh" "${TAVRIX_SOURCE_DIR}" "${ARTIFACTS}" "${node_work}/reproducible")
  set_tests_properties(node.release.reproducible PROPERTIES TIMEOUT 60)
endif()

if(NOT SERVER)
  add_test(NAME node.release.server
    COMMAND sh -c "echo 'the reference server is not named: configure with -DSERVER=build/linux/tools/server/tavrix-server' >&2; exit 1")
elseif(NODE_RELEASE_NODE AND NODE_RELEASE_NPM)
  set(with_server "${TAVRIX_SOURCE_DIR}/bindings/with-server.sh")
  add_test(NAME node.release.linux
    COMMAND "${with_server}" "${SERVER}" "${NODE_RELEASE_NODE}" --test-reporter=tap
            "${node_release}/linux.test.js" "${ARTIFACTS}" @PORT@ "${node_work}/linux")
  set_tests_properties(node.release.linux PROPERTIES TIMEOUT 120)
  if(NODE_RELEASE_WINE)
    set(node_wine_prefix "${node_work}/wine-prefix")
    add_test(NAME node.release.wine-prefix COMMAND "${node_release}/wine-prefix.sh" "${node_wine_prefix}")
    set_tests_properties(node.release.wine-prefix PROPERTIES TIMEOUT 120 FIXTURES_SETUP node_release_wine_prefix)
    add_test(NAME node.release.wine
      COMMAND "${with_server}" "${SERVER}" "${NODE_RELEASE_NODE}" --test-reporter=tap
              "${node_release}/wine.test.js" "${ARTIFACTS}" @PORT@ "${node_work}/wine" "${node_wine_prefix}")
    set_tests_properties(node.release.wine PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED node_release_wine_prefix)
  endif()
endif()
