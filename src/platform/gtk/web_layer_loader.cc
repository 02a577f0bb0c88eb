// Loads the web side's module the first time the GTK shell makes a window.
#include <dlfcn.h>

#include "platform/gtk/gtk_shell_private.hpp"
#include "platform/gtk/web_extension_folder.hpp"

namespace palvony::platform::gtk {

core::Expected<WebLayerMaker, std::string> load_web_layer() {
  const auto here = executable_directory();
  const auto folder = folder_holding(here, here, PALVONY_INSTALLED_WEB_LAYER, PALVONY_WEB_LAYER_FILE);
  if (!folder) {
    return core::unexpected("the GTK shell's web module is missing: neither " +
                            (here / PALVONY_WEB_LAYER_FILE).string() + " nor " +
                            (here / PALVONY_INSTALLED_WEB_LAYER / PALVONY_WEB_LAYER_FILE)
                                .lexically_normal()
                                .string());
  }
  const auto path = *folder / PALVONY_WEB_LAYER_FILE;
  // Never unloaded: its types and GObject classes live as long as the program.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    return core::unexpected("the GTK shell's web module cannot be loaded: " +
                            std::string(reason != nullptr ? reason : path.string()));
  }
  void* entry = ::dlsym(module, kWebLayerEntry);
  if (entry == nullptr) {
    return core::unexpected("the GTK shell's web module has no entry point: " + path.string());
  }
  return reinterpret_cast<WebLayerMaker>(entry);
}

}  // namespace palvony::platform::gtk
