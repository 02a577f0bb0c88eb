# The TURN server's benchmark against coturn, run by hand: build/bench/turn-bench. Needs coturn's
# turnserver, turnutils_uclient and turnutils_peer.
if(NOT TARGET turn-harness)
  return()
endif()
add_executable(turn-bench ${CMAKE_CURRENT_LIST_DIR}/turn/turn_bench.cc)
target_include_directories(turn-bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/turn)
target_compile_definitions(turn-bench PRIVATE TURN_HARNESS_PATH="$<TARGET_FILE:turn-harness>")
target_link_libraries(turn-bench PRIVATE palvony_turn OpenSSL::Crypto)
add_dependencies(turn-bench turn-harness)
set_target_properties(turn-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
