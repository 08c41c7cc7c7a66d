// The loopback account double: a plain blocking socket with poll-bounded
// waits, so every loop ends by itself within seconds.
#include "account_double.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace provisioning_test {
namespace {

using Clock = std::chrono::steady_clock;

// No request of the tests comes near these; a test that exceeds them is
// broken and should see its call fail rather than the double spin.
constexpr std::size_t kMaxRequestBytes = 1024 * 1024;
// Covers one whole request. handle() fixes the deadline once on entry, so a client that trickles
// bytes can't extend it with each recv.
constexpr auto kReadBudget = std::chrono::seconds(5);
// Longer than the client timeouts the tests use with a stalled answer, so the client gives up
// first and the silence reaches it as a time-out.
constexpr auto kStallBudget = std::chrono::seconds(10);

// Waits for the fd to be readable until the deadline; false on time-out.
bool wait_readable(int fd, Clock::time_point deadline) {
  // The cast drops fractions, so 0.9 ms left counts as 0 and ends the wait. The check below also
  // keeps a negative value from poll, which would take it as "wait forever".
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  // A hang-up or socket error also makes poll return a positive count, so true means that recv
  // won't block, not that data is there. Both a time-out and a failed poll give false.
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 0x7f can have, hence the
  // step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returns a view into the caller's text, so the result must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parses the request line and header lines of head (without the blank line).
SeenRequest parse_head(std::string_view head) {
  SeenRequest request;
  std::size_t end = head.find("\r\n");
  std::string_view line = head.substr(0, end);
  std::size_t space = line.find(' ');
  request.method = std::string(line.substr(0, space));
  std::string_view rest = line.substr(space + 1);
  request.target = std::string(rest.substr(0, rest.find(' ')));
  // The head comes without its final blank line, so its last header has no "\r\n" after it. That
  // line is handled in the pass that sets end to npos, and the loop stops after it.
  while (end != std::string_view::npos) {
    head.remove_prefix(end + 2);
    end = head.find("\r\n");
    line = head.substr(0, end);
    std::size_t colon = line.find(':');
    // end has already moved on to the next line, so skipping a line without a colon still makes
    // progress.
    if (colon == std::string_view::npos) continue;
    request.headers[lower(std::string(line.substr(0, colon)))] =
        std::string(trim(line.substr(colon + 1)));
  }
  return request;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; otherwise SIGPIPE could end the whole test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the client went away (it may stop reading on purpose)
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Content-Length is taken from the body given here, so a test that later shortens bytes gets a
// reply promising more than it delivers. "Connection: close" matches serve(), which closes the
// socket after one request.
Answer Answer::reply(int status, std::string_view body) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
  bytes += "Content-Type: application/json\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bytes += "Connection: close\r\n\r\n";
  bytes += body;
  return Answer{std::move(bytes), false};
}

AccountDouble::AccountDouble() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so doubles can run side by side. getsockname then
  // writes the chosen port back into address.
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener_);
    // The destructor doesn't run when a constructor throws, so the socket has to be closed here
    // first.
    throw std::runtime_error("bind");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because serve() uses the listener at once.
  thread_ = std::thread([this] { serve(); });
}

AccountDouble::~AccountDouble() {
  // The order matters: the thread polls the listener until it sees stop_, so the descriptor may be
  // closed only after the join. An idle thread notices within about 50 ms; one still reading a
  // request can take up to kReadBudget.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

// Answers leave in the order they were queued, one for each fully read request whose target has no
// responder.
void AccountDouble::queue(Answer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

// Returns a copy made under the lock, so the caller can examine it while the thread goes on
// recording.
std::vector<SeenRequest> AccountDouble::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void AccountDouble::respond(std::string target, Responder responder) {
  std::lock_guard lock(mutex_);
  // A second call for the same target replaces the first responder.
  responders_[std::move(target)] = std::move(responder);
}

std::vector<SeenRequest> AccountDouble::seen(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<SeenRequest> out;
  for (const SeenRequest& request : seen_) {
    // The whole target has to match, including any path in the base URL: "/api/v1/host/devices",
    // not "/v1/host/devices".
    if (request.target == target) out.push_back(request);
  }
  return out;
}

bool AccountDouble::wait_seen(std::string_view target, std::size_t count,
                              std::chrono::seconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate counts the full record each time, so requests that arrived before this call
  // count too. The wait releases the mutex, which lets handle() add to the record meanwhile.
  return seen_cv_.wait_for(lock, limit, [&] {
    std::size_t n = 0;
    for (const SeenRequest& request : seen_) n += request.target == target ? 1 : 0;
    return n >= count;
  });
}

std::string AccountDouble::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void AccountDouble::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The short time-out is what lets the loop look at stop_ while no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    handle(client);
    ::close(client);
  }
}

void AccountDouble::handle(int client) {
  const auto deadline = Clock::now() + kReadBudget;
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t wanted = 0;
  char buffer[16384];
  for (;;) {
    if (head_end == std::string::npos) {
      // The blank line may arrive split over two reads, so the search runs over all the data
      // collected so far.
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        SeenRequest request = parse_head(std::string_view(data).substr(0, head_end));
        auto length = request.headers.find("content-length");
        // Total size of head, blank line and body. With the head ending at 120 and a
        // Content-Length of 30, wanted is 120 + 4 + 30 = 154.
        wanted =
            head_end + 4 +
            (length == request.headers.end() ? 0
                                             : std::strtoul(length->second.c_str(), nullptr, 10));
      }
    }
    // Tested before the next recv, because a body that came along with its head would otherwise
    // leave the loop waiting for bytes that aren't coming.
    if (head_end != std::string::npos && data.size() >= wanted) break;
    // Giving up here leaves the request unrecorded and the queued answers untouched.
    if (data.size() > kMaxRequestBytes || !wait_readable(client, deadline)) return;
    ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  SeenRequest request = parse_head(std::string_view(data).substr(0, head_end));
  request.body = data.substr(head_end + 4, wanted - head_end - 4);

  // Stays in place when the target has no responder and the queue is empty.
  Answer answer = Answer::reply(500, "");
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    if (auto it = responders_.find(request.target); it != responders_.end()) {
      // Copied so that it can run after the lock is released. The mutex isn't recursive, so a
      // responder that called queue() or seen() under it would deadlock.
      responder = it->second;
    } else if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  if (responder) answer = responder(request);
  // Seen only once answered: a test that waits for a request then finds
  // its answer on the way.
  {
    std::lock_guard lock(mutex_);
    // Recorded before the first reply byte goes out, so a test whose call has returned with a
    // reply finds the request in seen() without waiting.
    seen_.push_back(std::move(request));
  }
  seen_cv_.notify_all();
  send_all(client, answer.bytes);
  if (!answer.stall) return;
  // Silence until the client gives up and closes (readable with EOF), the
  // double stops, or the budget runs out.
  const auto stall_end = Clock::now() + kStallBudget;
  while (!stop_ && Clock::now() < stall_end) {
    // Waits in slices of at most 50 ms so that stop_ is noticed during a stall.
    if (!wait_readable(client, std::min(stall_end, Clock::now() + std::chrono::milliseconds(50)))) {
      continue;
    }
    // Zero means the client closed its end. Bytes it still sends are dropped and the silence goes
    // on.
    if (::recv(client, buffer, sizeof(buffer), 0) <= 0) return;
  }
}

}  // namespace provisioning_test
