// fake-logind: FakeLogind as a program of its own, for the end-to-end tests. It owns
// org.freedesktop.login1 on the bus of $DBUS_SYSTEM_BUS_ADDRESS and prints "ready"; each question
// it is asked as "asked GetSessionByPID 1234"; then it does what each line of its standard input
// says ("sleep", "wake", "lock", "unlock") and prints "sent sleep" and so on. It ends when its
// standard input closes.
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "fake_session_services.hpp"

namespace {

struct Program {
  palvony::testing::FakeLogind logind;
  std::string input;
  bool done = false;
  std::size_t reported = 0;

  void report_calls() {
    for (; reported < logind.calls.size(); ++reported) std::printf("asked %s\n", logind.calls[reported].c_str());
    std::fflush(stdout);
  }

  void perform(const std::string& command) {
    if (command == "sleep" || command == "wake") {
      logind.prepare_for_sleep(command == "sleep");
    } else if (command == "lock" || command == "unlock") {
      logind.set_locked_hint(command == "lock");
    } else {
      std::printf("unknown %s\n", command.c_str());
      std::fflush(stdout);
      return;
    }
    std::printf("sent %s\n", command.c_str());
    std::fflush(stdout);
  }

  static gboolean on_input(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Program*>(data);
    char buffer[256];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) {
      self->done = true;
      return G_SOURCE_REMOVE;
    }
    self->input.append(buffer, static_cast<std::size_t>(count));
    for (auto end = self->input.find('\n'); end != std::string::npos; end = self->input.find('\n')) {
      const std::string line = self->input.substr(0, end);
      self->input.erase(0, end + 1);
      if (!line.empty()) self->perform(line);
    }
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

int main() {
  try {
    Program program;
    std::printf("ready\n");
    std::fflush(stdout);
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Program::on_input, &program);
    while (!program.done) {
      g_main_context_iteration(nullptr, TRUE);
      program.report_calls();
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake-logind: %s\n", error.what());
    return 2;
  }
}
