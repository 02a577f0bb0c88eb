# The shell benchmark: the app's bridge round trip, idle memory and start-up against its engine
# bare, a Chromium app window on the same page driven by shell/bare_chromium.py, with the app's
# engine flags and with Chromium's defaults. shell-bench-bare, a bare WebKitGTK window, is the
# older baseline (shell-bench --webkit). build/bench/shell-bench runs them one after the other (a
# bench tool, not a test: run it by hand, see bench/run-shell-bench.sh).
if(NOT TARGET palvony_gtk_shell)
  return()
endif()
# The GTK folder's imported pkg-config targets are not visible here, so this asks again.
pkg_check_modules(SHELL_BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(shell-bench-bare ${CMAKE_CURRENT_LIST_DIR}/shell/bare_window.cc)
target_link_libraries(shell-bench-bare PRIVATE PkgConfig::SHELL_BENCH_WEBKIT)
target_compile_definitions(shell-bench-bare PRIVATE
  PALVONY_BENCH_CERTIFICATE="${CMAKE_BINARY_DIR}/test-certificate/cert.pem")
if(TARGET test_certificate)
  add_dependencies(shell-bench-bare test_certificate)
endif()

# Reads the benchmarked programs' memory, their shared pages divided only among themselves.
add_executable(shell-bench-memory ${CMAKE_CURRENT_LIST_DIR}/shell/tree_memory.cc)
add_dependencies(shell-bench-bare shell-bench-memory)

file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/shell-bench CONTENT
"#!/bin/sh
exec /usr/bin/python3 '${CMAKE_CURRENT_LIST_DIR}/shell/shell_bench.py' --build '${CMAKE_BINARY_DIR}' \"$@\"
" @ONLY)
file(CHMOD ${CMAKE_CURRENT_BINARY_DIR}/shell-bench
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
