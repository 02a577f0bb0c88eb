# The GTK 3 + WebKitGTK shell (GtkShell) and the web-process extension that carries its script
# bridge. The extension is built into web-extensions/ at the top of the build tree, beside the
# executables that use the shell; the shell finds it there from /proc/self/exe, and an installed
# program in PALVONY_WEB_EXTENSIONS_INSTALL_DIR, which it reaches from its own folder.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

# bridge.js is compiled into the extension as a GResource.
set(palvony_bridge_resources ${CMAKE_CURRENT_BINARY_DIR}/bridge_resources)
set(palvony_bridge_resource_flags
  --sourcedir=${CMAKE_CURRENT_SOURCE_DIR} --c-name=palvony_bridge --manual-register --internal)
add_custom_command(
  OUTPUT ${palvony_bridge_resources}.c ${palvony_bridge_resources}.h
  COMMAND ${GLIB_COMPILE_RESOURCES} ${palvony_bridge_resource_flags} --generate-source
          --target=${palvony_bridge_resources}.c ${CMAKE_CURRENT_SOURCE_DIR}/bridge.gresource.xml
  COMMAND ${GLIB_COMPILE_RESOURCES} ${palvony_bridge_resource_flags} --generate-header
          --target=${palvony_bridge_resources}.h ${CMAKE_CURRENT_SOURCE_DIR}/bridge.gresource.xml
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bridge.gresource.xml ${CMAKE_CURRENT_SOURCE_DIR}/bridge.js
  COMMENT "Embedding the script bridge's page side"
  VERBATIM)

add_library(palvony_web_extension MODULE
  bridge_extension.cc
  ${palvony_bridge_resources}.c
)
target_include_directories(palvony_web_extension PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(palvony_web_extension PRIVATE PkgConfig::WEBKIT_EXTENSION nlohmann_json::nlohmann_json)
set_target_properties(palvony_web_extension PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web-extensions
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
install(TARGETS palvony_web_extension LIBRARY DESTINATION ${PALVONY_WEB_EXTENSIONS_INSTALL_DIR})

add_library(palvony_gtk_shell STATIC
  gtk_shell.cc
  gtk_shell_bridge.cc
  gtk_shell_windows.cc
  load_failure.cc
  local_pages.cc
  web_extension_folder.cc
  stay_above.cc
)
target_link_libraries(palvony_gtk_shell PUBLIC palvony_platform palvony_bridge_glib PkgConfig::GTK3 PkgConfig::WEBKIT
  PRIVATE palvony_gtk_notification_guard PkgConfig::GTK_LAYER_SHELL PkgConfig::X11)
file(RELATIVE_PATH palvony_installed_web_extensions ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/palvony/web-extensions)
target_compile_definitions(palvony_gtk_shell PRIVATE
  PALVONY_WEB_EXTENSION_FILE="$<TARGET_FILE_NAME:palvony_web_extension>"
  PALVONY_INSTALLED_WEB_EXTENSIONS="${palvony_installed_web_extensions}")
# Whatever links the shell needs the extension beside it.
add_dependencies(palvony_gtk_shell palvony_web_extension)
