// A stand-in for the account service on 127.0.0.1: a thread that accepts
// one connection at a time, records the request it reads and writes the
// answer queued for it, so a test can check what a call sent and make the
// call meet any reply, a cut reply or silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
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

  // The requests read so far, in order.
  std::vector<SeenRequest> seen() const;

 private:
  void serve();
  void handle(int client);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

}  // namespace provisioning_test
