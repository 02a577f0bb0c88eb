// The entry point. The command line configures nothing: it answers --help and --version, or hands
// a shortcut action to the running instance over the session bus, with no toolkit, web engine or
// window code in the process. Only to run the app does it load the app's module (app_module.cc),
// which brings GTK, the engines' shells and the rest.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/build_settings.hpp"
#include "app/command_line.hpp"
#include "app/messages.hpp"
#include "platform/linux/remote_action.hpp"

namespace {

using namespace palvony;

int hand_over(const app::BuildSettings& settings, app::DesktopAction action) {
  auto sent = platform::activate_remote_action(settings.application_identifier, app::action_name(action));
  if (sent) return 0;
  if (sent.error().kind == platform::RemoteActionFailure::Kind::NotRunning) {
    std::fprintf(stderr, "%s\n", std::string(app::messages::kNotRunning).c_str());
  } else {
    std::fprintf(stderr, "%s (%s).\n", std::string(app::messages::kActionNotDelivered).c_str(),
                 sent.error().reason.c_str());
  }
  return 1;
}

// Runs the app from its module: beside the program in a build tree, in ../lib/palvony once
// installed (both relative to the program's own folder, so an installation can move whole).
int run_app() {
  std::error_code error;
  const auto here = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  std::filesystem::path module = here / PALVONY_APP_MODULE;
  if (!std::filesystem::is_regular_file(module, error)) {
    module = (here / PALVONY_INSTALLED_APP_MODULE / PALVONY_APP_MODULE).lexically_normal();
  }
  void* loaded = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded == nullptr) {
    const char* reason = ::dlerror();
    std::fprintf(stderr, "%s: %s\n", std::string(app::messages::kCouldNotStart).c_str(),
                 reason != nullptr ? reason : module.c_str());
    return 1;
  }
  auto* entry = reinterpret_cast<int (*)()>(::dlsym(loaded, "palvony_run_app"));
  if (entry == nullptr) {
    std::fprintf(stderr, "%s: %s has no entry point\n", std::string(app::messages::kCouldNotStart).c_str(),
                 module.c_str());
    return 1;
  }
  return entry();
}

}  // namespace

int main(int argc, char** argv) {
  const auto& settings = app::build_settings();
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto line = app::parse_command_line(arguments);
  switch (line.kind) {
    case app::CommandLine::Kind::Help:
      std::fputs(std::string(app::usage_text()).c_str(), stdout);
      return 0;
    case app::CommandLine::Kind::Version:
      std::printf("%s\n", app::version_text(settings).c_str());
      return 0;
    case app::CommandLine::Kind::Invalid:
      std::fprintf(stderr, "%s\n%s\n", line.error.c_str(), std::string(app::messages::kSeeHelp).c_str());
      return 1;
    case app::CommandLine::Kind::Action:
      return hand_over(settings, line.action);
    case app::CommandLine::Kind::Run:
      break;
  }
  return run_app();
}
