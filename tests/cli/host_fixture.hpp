// A control server in the test process with scripted answers, and a keeper
// stand-in, for running the dispatcher against a real control socket.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/capture.hpp"
#include "cli/dispatch.hpp"
#include "shared/control/harness.hpp"
#include "shared/ipc/test_support.hpp"

namespace cli_test {

using nlohmann::json;

// Answers each operation with its scripted result or error ("failed"
// "unknown" for one not in the script) and records every request.
class ScriptedOps : public control::OpHandler {
 public:
  using Answer = std::variant<json, control::OpError>;

  void answer(std::string op, Answer answer) {
    std::lock_guard lock(mutex_);
    script_[std::move(op)] = std::move(answer);
  }
  std::vector<std::pair<std::string, json>> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  boost::asio::awaitable<control::OpOutcome> handle(control::Request request,
                                                    std::optional<std::uint32_t>,
                                                    control::EventSink, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(request.op, request.args);
    auto found = script_.find(request.op);
    if (found == script_.end()) {
      co_return control::OpOutcome{control::OpError::make(control::codes::failed, "unknown"),
                                   nullptr};
    }
    co_return std::visit(
        [](const auto& a) {
          return control::OpOutcome{a, nullptr};
        },
        found->second);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Answer> script_;
  std::vector<std::pair<std::string, json>> requests_;
};

// Says what the test wants about the keeper, and counts the questions.
class FakeKeeper : public cli::Keeper {
 public:
  std::optional<cli::KeeperHeld> held;
  int peeks = 0;
  std::optional<cli::KeeperHeld> peek() override {
    ++peeks;
    return held;
  }
  base::Result<std::optional<std::uint32_t>> refresh(std::uint32_t) override {
    return base::fail("not asked here");
  }
};

// Runs the dispatcher on the words with both streams captured.
inline Ran dispatch(std::vector<std::string> words, cli::Keeper& keeper) {
  return run_with_output([&](cli::CliOutput& out) { return cli::cli_run(words, out, keeper); });
}

}  // namespace cli_test
