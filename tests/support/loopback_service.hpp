// Runs the loopback HTTPS test service (tests/service/test_service.py) for one test: a routes file
// the test rewrites while it runs, and the service's request log read back as JSON records.
//
//   LoopbackService service(R"([{"method":"GET","path":"/x","status":302}])");
//   ... "https://localhost:" + std::to_string(service.port()) + "/x" ...
//   auto requests = service.wait_for_requests(1);
#pragma once

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "support/hex.hpp"

namespace palvony::testing {

// Where the build put the service's script and the test certificate.
inline std::filesystem::path test_certificate() { return PALVONY_TEST_CERTIFICATE_DIR "/cert.pem"; }

// "Bearer *** sha256:<16 hex>", the form in which the service logs an Authorization header.
inline std::string masked_bearer(const std::string& token) {
  const std::string value = "Bearer " + token;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(), digest);
  return "Bearer *** sha256:" + to_hex(std::span<const unsigned char>(digest, 8));
}

class LoopbackService {
 public:
  explicit LoopbackService(const std::string& routes = "[]") {
    // Routes may hold tokens and leases: keep them in memory-backed /dev/shm, never on disk.
    char pattern[] = "/dev/shm/palvony-service-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    std::filesystem::create_directories(m_folder / "root");
    set_routes(routes);
    const std::string script = PALVONY_TEST_SERVICE_SCRIPT;
    const std::string cert = test_certificate().string();
    const std::string key = (test_certificate().parent_path() / "key.pem").string();
    const std::string root = (m_folder / "root").string();
    const std::string routes_file = (m_folder / "routes.json").string();
    const std::string log = (m_folder / "log.jsonl").string();
    std::vector<std::string> args{"/usr/bin/python3", script, "--root", root, "--routes", routes_file,
                                  "--port", "0", "--address", "127.0.0.1", "--cert", cert,
                                  "--key", key, "--log", log};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("cannot start the test service");
    if (m_pid == 0) {
      // The service dies with the test, even when the test crashes; it writes only to its log.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const auto listening = wait_for([](const nlohmann::json& record) { return record["type"] == "listening"; }, 1,
                                    std::chrono::seconds(15));
    if (listening.empty()) {
      stop();
      throw std::runtime_error("the test service did not start");
    }
    m_port = listening.front()["port"].get<int>();
  }

  ~LoopbackService() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const { return m_port; }
  // The folder of static files it serves.
  std::filesystem::path root() const { return m_folder / "root"; }
  std::string origin() const { return "https://localhost:" + std::to_string(m_port); }

  // Replaces the answers at once: the service reads the file again when its inode changes.
  void set_routes(const std::string& routes) {
    const auto next = m_folder / "routes.next";
    std::ofstream(next, std::ios::binary) << routes;
    std::filesystem::rename(next, m_folder / "routes.json");
  }

  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(m_folder / "log.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      auto record = nlohmann::json::parse(line, nullptr, false);
      if (!record.is_discarded()) out.push_back(std::move(record));
    }
    return out;
  }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (auto& record : records()) {
      if (record["type"] == "request") out.push_back(std::move(record));
    }
    return out;
  }

  // Waits (bounded) until `count` records satisfy `match`; answers those found so far.
  std::vector<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match, std::size_t count,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<nlohmann::json> found;
    do {
      found.clear();
      for (auto& record : records()) {
        if (match(record)) found.push_back(std::move(record));
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return found;
  }

  std::vector<nlohmann::json> wait_for_requests(std::size_t count,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return wait_for([](const nlohmann::json& record) { return record["type"] == "request"; }, count, limit);
  }

 private:
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  std::filesystem::path m_folder;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace palvony::testing
