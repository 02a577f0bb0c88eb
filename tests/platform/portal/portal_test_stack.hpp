// What the portal tests run against: the real xdg-desktop-portal frontend on the test's private
// session bus (tests/support/run-on-private-session.sh), in front of a desktop backend that the
// test starts too, from a portal folder of the test's own. Every process is ended by its ID.
#pragma once

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temporary_folder.hpp"

namespace palvony::testing {

inline constexpr char kPortalFrontend[] = "/usr/libexec/xdg-desktop-portal";
inline constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";

// The frontend's version, {major, minor, micro}.
inline std::array<int, 3> frontend_version() {
  static const std::array<int, 3> version = [] {
    gchar* output = nullptr;
    const std::string command = std::string(kPortalFrontend) + " --version";
    if (!g_spawn_command_line_sync(command.c_str(), &output, nullptr, nullptr, nullptr)) {
      throw std::runtime_error("cannot run " + command);
    }
    std::array<int, 3> parts{};
    const bool parsed = std::sscanf(output, "xdg-desktop-portal %d.%d.%d", &parts[0], &parts[1], &parts[2]) == 3;
    const std::string text = output;
    g_free(output);
    if (!parsed) throw std::runtime_error("unexpected frontend version: " + text);
    return parts;
  }();
  return version;
}

// Whether the frontend passes CreateSession's `shortcuts` option on to the backend: 1.16 passes
// every option; 1.17 and later only those the portal defines, so there the backend gets the
// shortcuts from BindShortcuts alone.
inline bool frontend_passes_create_shortcuts() { return frontend_version() < std::array<int, 3>{1, 17, 0}; }

// Whether the frontend has the host app registry (1.19.4 and later), through which an app tells
// which installed desktop entry is its own.
inline bool frontend_has_registry() { return frontend_version() >= std::array<int, 3>{1, 19, 4}; }

// The app's desktop entry as it ships, which the stack installs where the frontend looks.
inline constexpr char kDesktopEntry[] = "app.palvony.desktop.desktop";

// Runs the default main context until `done` or `limit`; answers `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (done()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

inline void pump_for(std::chrono::milliseconds duration) {
  pump_until([] { return false; }, duration);
}

inline bool has_owner(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Waits (at most 10 s) until `name` has an owner on `bus`.
inline bool wait_for_name(GDBusConnection* bus, const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    if (has_owner(bus, name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The frontend and its desktop backend. The backend is a program (its argv) that owns
// `backend_name`; `portal_file` is the frontend's description of it, for XDG_CURRENT_DESKTOP
// `desktop`. With no backend the frontend runs alone and offers no GlobalShortcuts.
class PortalStack {
 public:
  struct Program {
    std::vector<std::string> argv;
    std::string bus_name;  // owned once it is ready
  };
  struct Backend {
    std::vector<std::string> argv;
    std::string backend_name;
    // Started before the backend, each ready before the next (KDE's shortcut daemon).
    std::vector<Program> before;
    std::string portal_file;  // file name in the portal folder
    std::string portal_text;
  };

  PortalStack(GDBusConnection* bus, std::optional<Backend> backend, const std::string& desktop) : m_bus(bus) {
    const auto portals = m_folder.path() / "portals";
    const auto runtime = m_folder.path() / "runtime";
    std::filesystem::create_directories(portals);
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // Only this folder's backends, whatever portal packages the machine has.
    ::setenv("XDG_DESKTOP_PORTAL_DIR", portals.c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", desktop.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_folder.path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_folder.path() / "data").c_str(), 1);
    // The app's shipped desktop entry, installed for the frontend's registry to find.
    const auto applications = m_folder.path() / "data" / "applications";
    std::filesystem::create_directories(applications);
    std::filesystem::copy_file(PALVONY_DESKTOP_ENTRY, applications / kDesktopEntry);
    // An entry counts as installed only when the program its Exec names is on the PATH.
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (std::string(PALVONY_PROGRAM_DIR) + ":" + (path != nullptr ? path : "")).c_str(), 1);
    if (backend) {
      write_file(portals / backend->portal_file, backend->portal_text);
      // Read by frontends from 1.18 on, which no longer choose by UseIn alone.
      write_file(portals / "portals.conf",
                 "[preferred]\ndefault=" + backend->portal_file.substr(0, backend->portal_file.find('.')) + "\n");
      for (const auto& program : backend->before) {
        auto& started = m_helpers.emplace_back(program.argv);
        if (!wait_for_name(bus, program.bus_name)) {
          throw std::runtime_error(program.argv.front() + " did not start: " +
                                   started.read_all(std::chrono::milliseconds(200)));
        }
      }
      m_backend.emplace(backend->argv);
      if (!wait_for_name(bus, backend->backend_name)) {
        throw std::runtime_error("the backend did not start: " + m_backend->read_all(std::chrono::milliseconds(200)));
      }
    }
    m_frontend.emplace(std::vector<std::string>{kPortalFrontend, "--replace"});
    if (!wait_for_name(bus, kPortalName)) {
      throw std::runtime_error("the portal did not start: " + m_frontend->read_all(std::chrono::milliseconds(200)));
    }
  }

  void end_frontend() {
    if (m_frontend) m_frontend->end();
  }

  const std::filesystem::path& folder() const { return m_folder.path(); }

 private:
  GDBusConnection* m_bus;
  TemporaryFolder m_folder;
  // Ended in reverse order: the frontend first.
  std::vector<ChildProcess> m_helpers;
  std::optional<ChildProcess> m_backend;
  std::optional<ChildProcess> m_frontend;
};

}  // namespace palvony::testing
