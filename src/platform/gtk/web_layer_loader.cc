// Loads the web side's module the first time the GTK shell makes a window, and only the module of
// the program's own build: a package upgraded under the running program leaves a newer module in
// its place, whose insides need not match the program's.
#include <dlfcn.h>

#include <cstring>

#include "platform/gtk/gtk_shell_private.hpp"
#include "platform/gtk/web_extension_folder.hpp"

namespace palvony::platform::gtk {

namespace {

// The build that made this program, which its module must come from too (configured by the build).
constexpr const char* kBuildIdentity = PALVONY_BUILD_IDENTITY;

core::Expected<WebLayerMaker, WebLayerFailure> unavailable(std::string reason) {
  return core::unexpected(WebLayerFailure{WebLayerProblem::Unavailable, std::move(reason)});
}

}  // namespace

core::Expected<WebLayerMaker, WebLayerFailure> load_web_layer_file(const std::filesystem::path& path) {
  // Never unloaded: its types and GObject classes live as long as the program.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    return unavailable("the GTK shell's web module cannot be loaded: " +
                       std::string(reason != nullptr ? reason : path.string()));
  }
  // Asked before anything else of the module is used.
  auto* build = reinterpret_cast<WebLayerBuild>(::dlsym(module, kWebLayerBuildEntry));
  const char* identity = build != nullptr ? build() : nullptr;
  if (identity == nullptr || std::strcmp(identity, kBuildIdentity) != 0) {
    return core::unexpected(WebLayerFailure{
        WebLayerProblem::OtherBuild, "the GTK shell's web module " + path.string() + " is of build " +
                                         (identity != nullptr ? std::string(identity) : std::string("(none)")) +
                                         ", not of this program's build " + kBuildIdentity});
  }
  void* entry = ::dlsym(module, kWebLayerEntry);
  if (entry == nullptr) return unavailable("the GTK shell's web module has no entry point: " + path.string());
  return reinterpret_cast<WebLayerMaker>(entry);
}

core::Expected<WebLayerMaker, WebLayerFailure> load_web_layer() {
  const auto here = executable_directory();
  const auto folder = folder_holding(here, here, PALVONY_INSTALLED_WEB_LAYER, PALVONY_WEB_LAYER_FILE);
  if (!folder) {
    return unavailable("the GTK shell's web module is missing: neither " + (here / PALVONY_WEB_LAYER_FILE).string() +
                       " nor " +
                       (here / PALVONY_INSTALLED_WEB_LAYER / PALVONY_WEB_LAYER_FILE).lexically_normal().string());
  }
  return load_web_layer_file(*folder / PALVONY_WEB_LAYER_FILE);
}

}  // namespace palvony::platform::gtk
