# fuzz_stun: the STUN/TURN message parser and attribute readers, and a whole TURN server fed the
# same datagrams through its test seam. The sources are compiled into the target so that
# libFuzzer's coverage and the sanitizers see all of them.
add_executable(fuzz_stun
  ${CMAKE_CURRENT_SOURCE_DIR}/stun_fuzz.cc
  ${PROJECT_SOURCE_DIR}/src/turn/allocation.cc
  ${PROJECT_SOURCE_DIR}/src/turn/channel_data.cc
  ${PROJECT_SOURCE_DIR}/src/turn/datagram_batch_linux.cc
  ${PROJECT_SOURCE_DIR}/src/turn/nonce.cc
  ${PROJECT_SOURCE_DIR}/src/turn/packet_socket.cc
  ${PROJECT_SOURCE_DIR}/src/turn/readiness_poller_linux.cc
  ${PROJECT_SOURCE_DIR}/src/turn/stun_attributes.cc
  ${PROJECT_SOURCE_DIR}/src/turn/stun_integrity.cc
  ${PROJECT_SOURCE_DIR}/src/turn/stun_message.cc
  ${PROJECT_SOURCE_DIR}/src/turn/turn_server.cc
  ${PROJECT_SOURCE_DIR}/src/turn/turn_server_io.cc
  ${PROJECT_SOURCE_DIR}/src/turn/turn_server_methods.cc
  ${PROJECT_SOURCE_DIR}/src/turn/turn_server_reservations.cc
  ${PROJECT_SOURCE_DIR}/src/platform/crypto/random.cc
  ${PROJECT_SOURCE_DIR}/src/core/clock.cc
)
target_include_directories(fuzz_stun PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
# clang 14's function sanitizer cannot lay out split coroutines ("Cannot represent a difference
# across sections"); the rest of UBSan stays on.
target_compile_options(fuzz_stun PRIVATE ${PALVONY_FUZZ_FLAGS} -fno-sanitize=function)
target_link_options(fuzz_stun PRIVATE ${PALVONY_FUZZ_FLAGS})
target_link_libraries(fuzz_stun PRIVATE OpenSSL::Crypto Boost::headers Threads::Threads)
set_target_properties(fuzz_stun PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
add_dependencies(fuzz fuzz_stun)
