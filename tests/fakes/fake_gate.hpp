// A stand-in for the command gate in unit tests of subsystem commands: it admits only the window
// labelled "main" while its FakeShell address is on https://palvony.app (and the caller's origin,
// when given, is that origin too), answers "https://palvony.app", and records which windows it
// was asked about.
//
//   FakeGate gate(shell);
//   platform::CommandContext context{shell, main_thread, io.get_executor(), pool, gate.check()};
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/command.hpp"
#include "fakes/fake_shell.hpp"
#include "platform/command_context.hpp"

namespace palvony::testing {

class FakeGate {
 public:
  static constexpr std::string_view kOriginUnavailable = "Origine indisponible";
  static constexpr std::string_view kRefused = "Commande réservée à l’application Palvony.";
  static constexpr std::string_view kOrigin = "https://palvony.app";

  explicit FakeGate(FakeShell& shell) : m_shell(shell) {}

  platform::OriginCheck check() {
    return [this](platform::WindowId window, std::optional<std::string> caller_origin) {
      return judge(window, std::move(caller_origin));
    };
  }

  std::vector<platform::WindowId> checked() const {
    std::lock_guard lock(m_mutex);
    return m_checked;
  }

 private:
  boost::asio::awaitable<platform::AdmittedOrigin> judge(platform::WindowId window,
                                                         std::optional<std::string> caller_origin) {
    {
      std::lock_guard lock(m_mutex);
      m_checked.push_back(window);
    }
    // As the real gate does: one read of the shell's view of the window.
    const auto view = m_shell.window_view(window);
    const auto address = view ? view->address : std::nullopt;
    if (!address) co_return core::command_error(std::string(kOriginUnavailable));
    if (view->label != "main" ||
        address->rfind("https://palvony.app/", 0) != 0 || (caller_origin && *caller_origin != kOrigin)) {
      co_return core::command_error(std::string(kRefused));
    }
    co_return std::string(kOrigin);
  }

  FakeShell& m_shell;
  mutable std::mutex m_mutex;
  std::vector<platform::WindowId> m_checked;
};

}  // namespace palvony::testing
