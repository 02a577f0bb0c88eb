// turn-harness as a child process of a test, on a free port of 127.0.0.1.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace palvony::turn::testing {

using palvony::testing::ChildProcess;

struct HarnessProcess {
  ChildProcess process;
  std::uint16_t port = 0;
};

// Starts turn-harness with `options` after its port, secret and lease; nullopt when it does not
// say it is ready within 5 s. The secret is passed on its command line, never printed.
inline std::optional<HarnessProcess> start_harness_process(const std::string& program, std::string_view secret,
                                                           const std::vector<std::string>& options) {
  std::vector<std::string> argv = {program, "--port", "0", "--secret", std::string(secret), "--lease-seconds", "600"};
  argv.insert(argv.end(), options.begin(), options.end());
  auto process = ChildProcess::start(argv);
  if (!process) return std::nullopt;
  const auto ready = process->read_line(std::chrono::seconds(5));
  if (!ready || ready->rfind("ready ", 0) != 0) return std::nullopt;
  return HarnessProcess{std::move(*process), static_cast<std::uint16_t>(std::stoi(ready->substr(6)))};
}

}  // namespace palvony::turn::testing
