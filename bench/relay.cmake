# The relay node's benchmark, run by hand as root: build/bench/relay-bench. Floods through a node
# whose lease allows 1 and 10 Mbps measured at the peer, a paced session under a garbage flood, and
# the node's CPU while it waits with no peers.
if(NOT TARGET palvony_relay_node OR NOT TARGET palvony_fakes)
  return()
endif()
add_executable(relay-bench ${CMAKE_CURRENT_LIST_DIR}/relay/relay_bench.cc ${PROJECT_SOURCE_DIR}/tests/relay/test_signer.cc)
target_include_directories(relay-bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/relay ${PROJECT_SOURCE_DIR}/tests/relay_node
  ${PROJECT_SOURCE_DIR}/tests/turn)
target_link_libraries(relay-bench PRIVATE palvony_relay_node palvony_fakes OpenSSL::Crypto)
set_target_properties(relay-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
