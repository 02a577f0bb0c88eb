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

# The build identity the program and its web module share: the program loads only a module of its
# own build. Unless given, the version and a mark made once per build tree, so that another version
# or another tree (a package's own build) is another build.
set(PALVONY_BUILD_IDENTITY "" CACHE STRING "What the program and its web module are checked against each other by")
if(NOT PALVONY_BUILD_TREE_MARK)
  string(TIMESTAMP palvony_build_time "%Y%m%dT%H%M%SZ" UTC)
  string(RANDOM LENGTH 12 palvony_build_nonce)
  set(PALVONY_BUILD_TREE_MARK "${palvony_build_time}.${palvony_build_nonce}" CACHE INTERNAL "")
endif()
if(PALVONY_BUILD_IDENTITY)
  set(palvony_build_identity "${PALVONY_BUILD_IDENTITY}")
else()
  set(palvony_build_identity "${PROJECT_VERSION}+${PALVONY_BUILD_TREE_MARK}")
endif()
# For the tests, which check the refusal's words.
set_property(GLOBAL PROPERTY PALVONY_THIS_BUILD_IDENTITY "${palvony_build_identity}")

# Where the program finds, once installed, what it loads: both relative to its own folder.
file(RELATIVE_PATH palvony_installed_web_extensions ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/palvony/web-extensions)
file(RELATIVE_PATH palvony_installed_web_layer ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/palvony)

# What both sides of the shell need. They include WebKitGTK's headers for its types, and only the
# web side links it.
add_library(palvony_gtk_shell_common STATIC
  gtk_shell_common.cc
  local_pages.cc
  web_extension_folder.cc
)
target_include_directories(palvony_gtk_shell_common PUBLIC ${WEBKIT_INCLUDE_DIRS})
target_compile_options(palvony_gtk_shell_common PUBLIC ${WEBKIT_CFLAGS_OTHER})
target_link_libraries(palvony_gtk_shell_common PUBLIC palvony_platform palvony_bridge_glib PkgConfig::GTK3)
target_compile_definitions(palvony_gtk_shell_common PUBLIC
  PALVONY_WEB_EXTENSION_FILE="$<TARGET_FILE_NAME:palvony_web_extension>"
  PALVONY_INSTALLED_WEB_EXTENSIONS="${palvony_installed_web_extensions}")

# The web side: the web context, windows and web views, the bridge. Linked into tests; the
# program loads it as a module with the shell's first window.
add_library(palvony_gtk_web STATIC
  gtk_shell_context.cc
  gtk_shell_bridge.cc
  gtk_shell_windows.cc
  load_failure.cc
  stay_above.cc
  web_layer.cc
)
target_link_libraries(palvony_gtk_web PUBLIC palvony_gtk_shell_common PkgConfig::WEBKIT
  PRIVATE palvony_gtk_notification_guard PkgConfig::GTK_LAYER_SHELL PkgConfig::X11)
add_dependencies(palvony_gtk_web palvony_web_extension)

# palvony_add_web_module(TARGET IDENTITY FOLDER): the web side's module, libpalvony-gtk-web.so in
# FOLDER, of build IDENTITY (a test makes one of another build too).
function(palvony_add_web_module target identity folder)
  add_library(${target} MODULE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/web_layer_module.cc)
  target_link_libraries(${target} PRIVATE palvony_gtk_web)
  target_compile_definitions(${target} PRIVATE PALVONY_BUILD_IDENTITY="${identity}")
  # Only its entry points are seen from outside; the copies of our libraries inside it stay its own.
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME palvony-gtk-web
    PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY ${folder}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
endfunction()

palvony_add_web_module(palvony_gtk_web_module "${palvony_build_identity}" ${CMAKE_BINARY_DIR})
install(TARGETS palvony_gtk_web_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/palvony)

# The lifecycle side: GtkApplication and single instance; it loads the web side when asked to.
add_library(palvony_gtk_shell STATIC
  gtk_shell.cc
  web_layer_loader.cc
  web_layer_notice.cc
  work_area.cc
)
target_link_libraries(palvony_gtk_shell PUBLIC palvony_gtk_shell_common PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(palvony_gtk_shell PRIVATE
  PALVONY_WEB_LAYER_FILE="$<TARGET_FILE_NAME:palvony_gtk_web_module>"
  PALVONY_INSTALLED_WEB_LAYER="${palvony_installed_web_layer}"
  PALVONY_BUILD_IDENTITY="${palvony_build_identity}")
# Whatever links the shell needs the extension and the module beside it.
add_dependencies(palvony_gtk_shell palvony_web_extension palvony_gtk_web_module)
