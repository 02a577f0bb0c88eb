// The portal hot-key service through KDE Plasma's own portal backend (xdg-desktop-portal-kde) and
// shortcut daemon (kglobalaccel5 or Plasma 6's kglobalacceld) on Xvfb, behind the real xdg-desktop-portal frontend: keys
// pressed with xdotool reach the page as its events, press and release.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_shell.hpp"
#include "platform/portal/portal_hotkey_service.hpp"
#include "platform/portal/portal_test_stack.hpp"
#include "preferences/shortcuts.hpp"
#include "fakes/shortcut_events.hpp"

namespace palvony::platform::portal {
namespace {

using testing::kPttPressed;
using testing::kPttReleased;
using testing::kMutePressed;

using namespace std::chrono_literals;
using testing::PortalStack;

constexpr char kKdeBackend[] = PALVONY_KDE_PORTAL_BACKEND;
constexpr char kKdePortalFile[] = "/usr/share/xdg-desktop-portal/portals/kde.portal";

std::string read_text(const char* path) {
  std::ifstream input(path);
  std::ostringstream text;
  text << input.rdbuf();
  return text.str();
}

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(PortalHotkeysOnKde, KeysReachThePageAsPressAndRelease) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/support/run-on-private-session.sh";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  {
    // Qt on the test's X display; the stack sets XDG_CONFIG_HOME, where kglobalaccel keeps the
    // shortcuts, to a folder of its own before anything starts.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    PortalStack stack(bus,
                      PortalStack::Backend{
                          .argv = {kKdeBackend},
                          .backend_name = "org.freedesktop.impl.portal.desktop.kde",
                          .before = {{.argv = {PALVONY_KDE_SHORTCUT_DAEMON}, .bus_name = "org.kde.kglobalaccel"}},
                          .portal_file = "kde.portal",
                          .portal_text = read_text(kKdePortalFile),
                      },
                      "KDE");
    auto service = PortalHotkeyService::connect({.session_token = "palvony_kde_test", .reply_timeout = 10s});
    ASSERT_TRUE(service) << "the KDE backend offers no GlobalShortcuts";
    testing::FakeShell shell;
    const auto main_window = shell.add_window("main", "palvony://localhost/index.html");
    ASSERT_TRUE(preferences::register_shortcuts(*service, preferences::Preferences{.shortcuts = true},
                                                preferences::page_shortcuts(shell)));
    const auto& scripts = shell.window(main_window)->scripts;

    // Held for a second: the X server repeats the key, KDE repeats Activated, the page sees one press.
    run("xdotool keydown ctrl+shift+space && sleep 1 && xdotool keyup ctrl+shift+space");
    run("xdotool keydown ctrl+shift+m && sleep 0.1 && xdotool keyup ctrl+shift+m");
    testing::pump_until([&] { return scripts.size() >= 3; }, 10000ms);
    testing::pump_for(300ms);
    EXPECT_EQ(scripts, (std::vector<std::string>{std::string(kPttPressed), std::string(kPttReleased),
                                                 std::string(kMutePressed)}));

    // Unregistered, the keys reach nothing.
    ASSERT_TRUE(service->unregister_all());
    run("xdotool keydown ctrl+shift+space && sleep 0.1 && xdotool keyup ctrl+shift+space");
    testing::pump_for(500ms);
    EXPECT_EQ(scripts.size(), 3u);
    run("xdotool keyup ctrl shift space m");
  }
  g_object_unref(bus);
}

}  // namespace
}  // namespace palvony::platform::portal
