// A stand-in for the account service on 127.0.0.1: a thread that accepts
// one connection at a time, records the request it reads and writes the
// answer queued for it, so a test can check what a call sent and make the
// call meet any reply, a cut reply or silence.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace provisioning_test {

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Answer {
  std::string bytes;   // written as they are
  bool stall = false;  // then hold the connection open until the client leaves

  // A complete reply with this status and body.
  static Answer reply(int status, std::string_view body);
};

class AccountDouble {
 public:
  AccountDouble();
  ~AccountDouble();
  AccountDouble(const AccountDouble&) = delete;
  AccountDouble& operator=(const AccountDouble&) = delete;

  std::uint16_t port() const { return port_; }

  // The answer to the next connection; a connection with none queued gets
  // a 500.
  void queue(Answer answer);

  // Every later request to this target (a path such as "/v1/host/devices")
  // is answered by the responder, ahead of the queued answers; the
  // responder runs on the double's thread.
  using Responder = std::function<Answer(const SeenRequest&)>;
  void respond(std::string target, Responder responder);

  // The requests read so far, in order; only those to `target` when given.
  std::vector<SeenRequest> seen() const;
  std::vector<SeenRequest> seen(std::string_view target) const;
  // Waits (in real time, at most `limit`) until `count` requests to the
  // target were read; false on time-out.
  bool wait_seen(std::string_view target, std::size_t count,
                 std::chrono::seconds limit = std::chrono::seconds(20)) const;

  // "http://127.0.0.1:<port>": the service's base URL for the host.
  std::string base() const;

 private:
  void serve();
  void handle(int client);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable seen_cv_;
  std::map<std::string, Responder, std::less<>> responders_;
  std::deque<Answer> answers_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

}  // namespace provisioning_test
