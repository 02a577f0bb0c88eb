# add_node_test(NAME name SCRIPT file.test.mjs [ENVIRONMENT var=value...] [TIMEOUT seconds]): a test
# run by `node --test` in this folder's build folder, where the folder's package.json and lock file
# and the shared helpers are copied and `npm ci` installs the driver first (a fixture), so that
# build folders never share a node_modules.
find_program(PALVONY_NODE node)
find_program(PALVONY_NPM npm)
if(NOT PALVONY_NODE OR NOT PALVONY_NPM)
  message(WARNING "node or npm not found: the tests run by node will fail")
  set(PALVONY_NODE node)
  set(PALVONY_NPM npm)
endif()

function(add_node_test)
  cmake_parse_arguments(PARSE_ARGV 0 NODE_TEST "" "NAME;SCRIPT;TIMEOUT" "ENVIRONMENT")
  foreach(file package.json package-lock.json ${NODE_TEST_SCRIPT})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${file} ${CMAKE_CURRENT_BINARY_DIR}/${file} COPYONLY)
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/tests/node_support/find_chromium.mjs
                 ${CMAKE_CURRENT_BINARY_DIR}/find_chromium.mjs COPYONLY)

  add_test(NAME ${NODE_TEST_NAME}_npm_ci
           COMMAND ${PALVONY_NPM} ci --no-audit --no-fund --loglevel=error
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${NODE_TEST_NAME}_npm_ci PROPERTIES FIXTURES_SETUP ${NODE_TEST_NAME}_modules TIMEOUT 300)

  add_test(NAME ${NODE_TEST_NAME}
           COMMAND ${PALVONY_NODE} --test ${CMAKE_CURRENT_BINARY_DIR}/${NODE_TEST_SCRIPT}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${NODE_TEST_NAME} PROPERTIES FIXTURES_REQUIRED ${NODE_TEST_NAME}_modules
                       TIMEOUT ${NODE_TEST_TIMEOUT})
  if(NODE_TEST_ENVIRONMENT)
    set_tests_properties(${NODE_TEST_NAME} PROPERTIES ENVIRONMENT "${NODE_TEST_ENVIRONMENT}")
  endif()
endfunction()
