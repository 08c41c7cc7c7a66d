// The push relay double (relay_double.py) as a test drives it: started in a
// folder of its own, it gives its port, its certificate (the trust anchor),
// the seal keys of its devices and, per request, what came and what the
// sealed envelope opened to.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/json_lines.hpp"

namespace core_test {

class RelayDouble {
 public:
  explicit RelayDouble(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const std::string script =
        std::string(QUORVANE_SOURCE_DIR) + "/tests/host/core/relay_double.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/bin/python3", "python3", script.c_str(), folder_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(folder_ / "port") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = read("port");
    devices_ = nlohmann::json::parse(read("devices.json"));
  }
  ~RelayDouble() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  RelayDouble(const RelayDouble&) = delete;
  RelayDouble& operator=(const RelayDouble&) = delete;

  bool up() const { return !port_.empty(); }
  // The account service's base address as the host's environment names it.
  std::string base() const { return "https://127.0.0.1:" + port_ + "/api"; }
  std::string cert() const { return (folder_ / "cert.pem").string(); }
  std::string seal_key(const std::string& device) const { return devices_.at(device); }

  // The answers to the next requests, in order: {"status", "body"} each.
  void queue(const nlohmann::json& answers) const {
    std::ofstream(folder_ / "answers.json.new") << answers.dump();
    std::filesystem::rename(folder_ / "answers.json.new", folder_ / "answers.json");
  }
  std::vector<nlohmann::json> requests() const {
    return test_support::complete_json_lines(folder_ / "requests.jsonl");
  }
  // Waits (in real time, at most a minute) until `count` requests came.
  std::vector<nlohmann::json> wait_requests(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto seen = requests();
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = requests();
    }
    return seen;
  }

 private:
  std::string read(const char* name) const {
    std::ifstream in(folder_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string port_;
  nlohmann::json devices_;
};

}  // namespace core_test
