// The terminal socket as a transport: one client per connection, its lines
// handed over in order off the runtime's workers, its outbound texts written
// back as lines meanwhile, and its end reported once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/local_clients/local_clients.hpp"
#include "host/local_clients/one_shot.hpp"
#include "host/rt/blocking_pool.hpp"
#include "host/rt/rt.hpp"
#include "shared/ipc/unix.hpp"
#include "shared/terminal_socket/endpoint.hpp"
#include "support/isolated_runtime.hpp"
#include "support/log_wait.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's own allocator keeps the count; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace local_clients {
namespace {

using namespace std::chrono_literals;
using platform::posix::UniqueFd;

// Records what the socket hands over; a line "block", or a request whose id
// is "block", waits for `release`.
class Recorder final : public LocalHost {
 public:
  void add_local_client(const std::string& id, remote::ClientSink sink,
                        remote::CloseSignal closer) override {
    std::lock_guard lock(mutex_);
    ids.push_back(id);
    sinks.push_back(std::move(sink));
    closers.push_back(std::move(closer));
    changed_.notify_all();
  }
  void handle_local_raw(const std::string& id, const std::string& text) override {
    std::unique_lock lock(mutex_);
    lines.push_back(text);
    changed_.notify_all();
    if (text == "block" || text.find(R"("requestId":"block")") != std::string::npos) {
      changed_.wait(lock, [&] { return released; });
    }
    (void)id;
  }
  void remove_local_client(const std::string& id, local_clients::Departure why) override {
    std::lock_guard lock(mutex_);
    removed.push_back(id);
    departures.push_back(why);
    changed_.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex_);
    released = true;
    changed_.notify_all();
  }
  // Waits (seconds at most) until `ready` holds under the lock.
  template <class F>
  bool until(F ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, ready);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ids, lines, removed;
  std::vector<remote::ClientSink> sinks;
  std::vector<remote::CloseSignal> closers;
  std::vector<Departure> departures;
  bool released = false;
};

// A client whose reads give up after seconds, so that a reply that never
// comes fails the test instead of hanging it.
UniqueFd connect_client() {
  auto outcome =
      ipc::unix::connect(terminal_socket::endpoint, std::chrono::steady_clock::now() + 5s);
  auto* fd = std::get_if<UniqueFd>(&outcome);
  if (fd == nullptr) return {};
  const timeval limit{30, 0};
  ::setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return std::move(*fd);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// One line from the socket, or empty at its end.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// The bytes the process has allocated and not freed, where the allocator
// counts them for every thread; none elsewhere (glibc counts one arena).
std::optional<long long> heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return std::nullopt;
#endif
}

class TerminalSocket : public ::testing::Test {
 protected:
  test_support::IsolatedRuntime runtime_;
  std::shared_ptr<Recorder> host_ = std::make_shared<Recorder>();
};

TEST_F(TerminalSocket, LinesInOrderTrimmedAndOnlyUtf8) {
  Server server = start(host_);
  ASSERT_TRUE(server.serving());
  UniqueFd client = connect_client();
  ASSERT_TRUE(client);
  write_all(client.get(), "first  \r\nsecond\t\n\xff\xfe\nthird\r\n  indented\n");
  ASSERT_TRUE(host_->until([&] { return host_->lines.size() >= 4; }));
  EXPECT_EQ(host_->lines, (std::vector<std::string>{"first", "second", "third", "  indented"}));
  ASSERT_EQ(host_->ids.size(), 1u);
  EXPECT_TRUE(host_->ids[0].starts_with("local-"));
  EXPECT_EQ(host_->ids[0].size(), 6u + 36u);

  // Texts the host queues come back as lines; the hang-up removes the
  // client once.
  host_->sinks[0].send(R"({"type":"ok"})");
  EXPECT_EQ(read_line(client.get()), R"({"type":"ok"})");
  client.reset();
  ASSERT_TRUE(host_->until([&] { return !host_->removed.empty(); }));
  EXPECT_EQ(host_->removed, host_->ids);
}

// A line whose handling waits does not hold the client's writer, nor the
// runtime: replies queued meanwhile are written, other clients are served,
// and the client's next line waits for the first.
TEST_F(TerminalSocket, AWaitingLineHoldsNeitherWritesNorOtherClients) {
  Server server = start(host_);
  UniqueFd blocked = connect_client();
  ASSERT_TRUE(blocked);
  write_all(blocked.get(), "block\nafter\n");
  ASSERT_TRUE(host_->until([&] { return host_->lines.size() == 1; }));
  host_->sinks[0].send("meanwhile");
  EXPECT_EQ(read_line(blocked.get()), "meanwhile");

  // Many more clients than the runtime has workers, each waiting too.
  const unsigned others = 2 * std::max(1u, std::thread::hardware_concurrency()) + 2;
  std::vector<UniqueFd> clients;
  for (unsigned i = 0; i < others; ++i) {
    clients.push_back(connect_client());
    write_all(clients.back().get(), "block\n");
  }
  ASSERT_TRUE(host_->until([&] { return host_->lines.size() == 1 + others; }));
  UniqueFd last = connect_client();
  write_all(last.get(), "free\n");
  ASSERT_TRUE(host_->until([&] {
    return std::find(host_->lines.begin(), host_->lines.end(), "free") != host_->lines.end();
  }));
  EXPECT_EQ(std::count(host_->lines.begin(), host_->lines.end(), "after"), 0);
  host_->release();
  ASSERT_TRUE(host_->until([&] {
    return std::find(host_->lines.begin(), host_->lines.end(), "after") != host_->lines.end();
  }));
}

// Remote peers' requests that wait (slow file requests, a stuck probe) may
// hold every thread of the runtime's blocking pool: this user's terminal
// commands still get their lines handled, on capacity of their own.
TEST_F(TerminalSocket, LinesAreHandledWhileEveryThreadOfTheSharedPoolWaits) {
  Server server = start(host_);
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t started = 0;
    bool open = false;
  };
  auto hold = std::make_shared<Hold>();
  constexpr std::size_t threads = rt::detail::BlockingPool::max_threads;
  std::vector<rt::JoinHandle<void>> held;
  for (std::size_t i = 0; i < threads; ++i) {
    held.push_back(rt::spawn_blocking([hold] {
      std::unique_lock lock(hold->mutex);
      ++hold->started;
      hold->changed.notify_all();
      hold->changed.wait(lock, [&] { return hold->open; });
    }));
  }
  const auto release = [&] {
    {
      std::lock_guard lock(hold->mutex);
      hold->open = true;
      hold->changed.notify_all();
    }
    for (auto& handle : held) rt::block_on(std::move(handle).join());
    held.clear();
  };
  bool all_held = false;
  {
    std::unique_lock lock(hold->mutex);
    all_held = hold->changed.wait_for(lock, 60s, [&] { return hold->started == threads; });
  }
  if (!all_held) release();
  ASSERT_TRUE(all_held) << "the shared pool never ran every job";

  UniqueFd client = connect_client();
  ASSERT_TRUE(client);
  write_all(client.get(), "free\n");
  const bool handled =
      host_->until([&] { return host_->lines == std::vector<std::string>{"free"}; });
  release();
  EXPECT_TRUE(handled) << "the line waited for the shared pool";
}

// Thousands of connections left open (a script's, or attach clients) cost
// the host little: a connection holds a read buffer (64 KiB) only while
// bytes come, and lets it go once it has read what there was.
TEST_F(TerminalSocket, AnIdleConnectionHoldsNoReadBuffer) {
  constexpr std::size_t clients = 200;
  Server server = start(host_, {.connections = clients});
  ASSERT_TRUE(server.serving());
  if (!heap_in_use()) GTEST_SKIP() << "the allocator here does not count every thread's bytes";
  const long long before = *heap_in_use();
  std::vector<UniqueFd> open;
  for (std::size_t i = 0; i < clients; ++i) {
    open.push_back(connect_client());
    ASSERT_TRUE(open.back());
    write_all(open.back().get(), "hello\n");
  }
  ASSERT_TRUE(host_->until([&] { return host_->lines.size() == clients; }));
  // A quarter of a buffer each leaves room for what a connection needs.
  const long long bound = static_cast<long long>(clients) * 16 * 1024;
  long long grown = 0;
  for (int look = 0; look < 300; ++look) {
    grown = *heap_in_use() - before;
    if (grown < bound) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(grown, bound) << "bytes held by " << clients << " idle connections";
}

TEST_F(TerminalSocket, TheLongestLineIsHandledAndALongerOneEndsTheClient) {
  Server server = start(host_);
  UniqueFd client = connect_client();
  std::string longest(max_line - 1, 'a');
  longest += '\n';
  std::thread writer([&] {
    write_all(client.get(), longest);
    write_all(client.get(), std::string(max_line + 1, 'b'));
  });
  ASSERT_TRUE(host_->until([&] { return !host_->removed.empty(); }));
  writer.join();
  ASSERT_EQ(host_->lines.size(), 1u);
  EXPECT_EQ(host_->lines[0].size(), max_line - 1);
}

TEST_F(TerminalSocket, TheCloseSignalEndsTheConnectionAfterWhatIsQueued) {
  Server server = start(host_);
  UniqueFd client = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->sinks.size() == 1; }));
  host_->sinks[0].send("last words");
  host_->closers[0].raise();
  EXPECT_EQ(read_line(client.get()), "last words");
  char c = 0;
  EXPECT_EQ(::read(client.get(), &c, 1), 0);
  ASSERT_TRUE(host_->until([&] { return host_->removed.size() == 1; }));
}

// Texts that pile up behind a client that does not read go out together
// once it does: every text whole, in order, each on its line, across the
// edges of the writes they share, and the close signal's last ones too.
TEST_F(TerminalSocket, TextsQueuedBehindASlowClientArriveWholeAndInOrder) {
  Server server = start(host_);
  UniqueFd client = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->sinks.size() == 1; }));
  // Sizes from a few bytes to several times a socket's buffer, so that the
  // writes' edges fall anywhere in a text.
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 400; ++i) {
    std::string text = std::to_string(i) + ":";
    text.resize(text.size() + (i * 7919) % 90000, static_cast<char>('a' + i % 26));
    texts.push_back(std::move(text));
  }
  remote::ClientSink sink = host_->sinks[0];
  for (const std::string& text : texts) ASSERT_TRUE(sink.send(text));
  host_->closers[0].raise();
  std::string stream;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(client.get(), buffer, sizeof buffer);
    ASSERT_GE(got, 0) << "the connection never ended";
    if (got == 0) break;
    stream.append(buffer, static_cast<std::size_t>(got));
  }
  std::string expected;
  for (const std::string& text : texts) expected += text + "\n";
  ASSERT_EQ(stream.size(), expected.size());
  EXPECT_TRUE(stream == expected);
}

// A client that stops reading holds the write in flight for as long as it
// likes: once its queue overflows it is cut off at once, as fallen behind.
TEST_F(TerminalSocket, AClientThatStopsReadingIsCutOffWhenItsQueueOverflows) {
  Server server = start(host_);
  UniqueFd client = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->sinks.size() == 1; }));
  const std::string text(1 << 20, 'x');
  const std::size_t most = remote::ClientChannel::queued_bytes_limit / text.size() + 256;
  remote::ClientSink sink = host_->sinks[0];
  std::size_t sent = 0;
  while (sent < most && sink.send(text)) ++sent;
  ASSERT_LT(sent, most) << "the queue never overflowed";
  ASSERT_TRUE(host_->until([&] { return host_->removed.size() == 1; }));
  EXPECT_EQ(host_->departures, std::vector<Departure>{Departure::fell_behind});
}

// A host about to let its sessions go stops its clients' input: each line
// a client's write got in with is handled, in order, and the client's later
// writes fail, so it knows to send them to the next host; no new client
// gets in.
TEST_F(TerminalSocket, StoppedInputHandlesWhatCameAndRefusesTheRest) {
  Server server = start(host_);
  UniqueFd client = connect_client();
  ASSERT_TRUE(client);
  std::vector<std::string> sent{"block"};
  std::string early = "block\n";
  for (int i = 0; i < 100; ++i) {
    sent.push_back("early-" + std::to_string(i));
    early += sent.back() + "\n";
  }
  write_all(client.get(), early);
  // The first line is being handled; the rest wait in the socket.
  ASSERT_TRUE(host_->until([&] { return host_->lines.size() == 1; }));
  auto stopped = std::async(std::launch::async, server.input_stopper());
  bool refused = false;
  for (int i = 0; i < 10000 && !refused; ++i) {
    const std::string line = "late-" + std::to_string(i);
    const std::string bytes = line + "\n";
    const ssize_t wrote = ::send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0) {
      refused = errno == EPIPE;
      break;
    }
    ASSERT_EQ(static_cast<std::size_t>(wrote), bytes.size());
    sent.push_back(line);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(refused) << "writes after the stop still went in";
  host_->release();
  stopped.get();
  ASSERT_TRUE(host_->until([&] { return host_->lines.size() >= sent.size(); }));
  EXPECT_EQ(host_->lines, sent);
  EXPECT_FALSE(connect_client());
}

// Connections past the limit are told why and closed at once; a seat freed
// by a leaving client is taken by the next.
TEST_F(TerminalSocket, PastTheLimitAClientIsRefusedWithAReason) {
  constexpr std::size_t limit = 4;
  Server server = start(host_, {.connections = limit, .reserve = 0});
  ASSERT_TRUE(server.serving());
  std::vector<UniqueFd> admitted;
  for (std::size_t i = 0; i < limit; ++i) {
    admitted.push_back(connect_client());
    ASSERT_TRUE(admitted.back());
    ASSERT_TRUE(host_->until([&] { return host_->ids.size() == i + 1; }));
  }
  UniqueFd refused = connect_client();
  ASSERT_TRUE(refused);
  const std::string line = read_line(refused.get());
  EXPECT_EQ(line, refusal(limit));
  EXPECT_NE(line.find(refusal_code), std::string::npos);
  EXPECT_EQ(read_line(refused.get()), "");  // then its end
  EXPECT_EQ(host_->ids.size(), limit);

  admitted.front().reset();
  ASSERT_TRUE(host_->until([&] { return host_->removed.size() == 1; }));
  UniqueFd next = connect_client();
  ASSERT_TRUE(next);
  EXPECT_TRUE(host_->until([&] { return host_->ids.size() == limit + 1; }));
}

// With every seat taken, a few more connections still get the requests
// answered once (so `ls` shows what holds the seats); such a connection
// is refused at its first other line, and a reserve that is full refuses
// at once.
TEST_F(TerminalSocket, PastTheLimitOneShotRequestsStillAnswer) {
  Server server = start(host_, {.connections = 1, .reserve = 1, .reserve_grace = 1h});
  ASSERT_TRUE(server.serving());
  UniqueFd held = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->ids.size() == 1; }));
  UniqueFd spare = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->ids.size() == 2; }));
  UniqueFd third = connect_client();
  EXPECT_EQ(read_line(third.get()), refusal(1)) << "the reserve is full";

  const std::vector<std::string> answered_once = {
      R"({"type":"local.hello","requestId":"1","terminal":"xterm"})",
      R"({"type":"local.list","requestId":"2"})",
      R"(["local.enter","3","/tmp",null,null,80,24,true])",
      R"({"type":"local.detach","requestId":"4","sessionId":"s"})",
      R"({"type":"session.close","requestId":"5","sessionId":"s"})",
  };
  for (const auto& line : answered_once) write_all(spare.get(), line + "\n");
  ASSERT_TRUE(host_->until([&] { return host_->lines == answered_once; }));
  host_->sinks[1].send(R"({"type":"local.sessions","requestId":"2","sessions":[]})");
  EXPECT_EQ(read_line(spare.get()), R"({"type":"local.sessions","requestId":"2","sessions":[]})");

  // An attached (or bound) client would hold the seat.
  write_all(spare.get(), R"({"type":"session.attach","requestId":"6","sessionId":"s"})"
                         "\n");
  EXPECT_EQ(read_line(spare.get()), refusal(1));
  EXPECT_EQ(read_line(spare.get()), "");  // then its end
  ASSERT_TRUE(host_->until([&] { return host_->removed.size() == 1; }));
  EXPECT_EQ(host_->lines, answered_once);

  // The reserve seat is free again; the ordinary one is still held.
  UniqueFd again = connect_client();
  write_all(again.get(), R"({"type":"local.enter","requestId":"7","cwd":"/tmp","cols":80,)"
                         R"("rows":24})"
                         "\n");
  EXPECT_EQ(read_line(again.get()), refusal(1)) << "a session bound to it would hold it";
}

// Every ordinary seat taken by a connection whose line waits (the local
// clients' pool has a thread per seat, each of them held now): a reserve
// seat's `ls` is still answered.
TEST_F(TerminalSocket, AReserveSeatIsServedWhileEveryOrdinaryLineWaits) {
  Server server = start(host_, {.reserve_grace = 1h});
  ASSERT_TRUE(server.serving());
  std::vector<UniqueFd> stuck;
  for (std::size_t i = 0; i < max_connections; ++i) {
    stuck.push_back(connect_client());
    ASSERT_TRUE(stuck.back());
    write_all(stuck.back().get(), "block\n");
  }
  const bool all_waiting = host_->until([&] { return host_->lines.size() == max_connections; });
  if (!all_waiting) host_->release();
  ASSERT_TRUE(all_waiting) << "not every ordinary line was handed over";

  UniqueFd spare = connect_client();
  ASSERT_TRUE(spare);
  const std::string list = R"({"type":"local.list","requestId":"2"})";
  write_all(spare.get(), list + "\n");
  const bool handled = host_->until([&] { return host_->lines.size() == max_connections + 1; });
  const std::size_t seat = host_->sinks.size() - 1;
  host_->release();
  ASSERT_TRUE(handled) << "the reserve seat's line waited behind the ordinary ones";
  EXPECT_EQ(host_->lines.back(), list);
  host_->sinks[seat].send(R"({"type":"local.sessions","requestId":"2","sessions":[]})");
  EXPECT_EQ(read_line(spare.get()), R"({"type":"local.sessions","requestId":"2","sessions":[]})");
  spare.reset();
  stuck.clear();
  EXPECT_TRUE(host_->until([&] { return host_->removed.size() == max_connections + 1; }));
}

// Connections that sit idle on the reserve (a runaway script's) do not keep
// `ls` out: a newcomer takes the seat of the one idle longest, which reads
// the refusal; one whose request is being answered keeps its seat.
TEST_F(TerminalSocket, AnIdleReserveSeatGoesToANewcomer) {
  Server server = start(host_, {.connections = 1, .reserve = 2, .reserve_grace = 0s});
  ASSERT_TRUE(server.serving());
  UniqueFd held = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->ids.size() == 1; }));
  UniqueFd answering = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->ids.size() == 2; }));
  const std::string blocking = R"({"type":"local.list","requestId":"block"})";
  write_all(answering.get(), blocking + "\n");
  ASSERT_TRUE(host_->until([&] { return host_->lines.size() == 1; }));
  UniqueFd idle = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->ids.size() == 3; }));

  UniqueFd newcomer = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->ids.size() == 4; })) << "admitted, not refused";
  EXPECT_EQ(read_line(idle.get()), refusal(1)) << "the idle one made room";
  EXPECT_EQ(read_line(idle.get()), "");
  const std::string list = R"({"type":"local.list","requestId":"2"})";
  write_all(newcomer.get(), list + "\n");
  ASSERT_TRUE(host_->until([&] { return host_->lines.size() == 2; }));
  EXPECT_EQ(host_->lines.back(), list);
  host_->sinks[3].send(R"({"type":"local.sessions","requestId":"2","sessions":[]})");
  EXPECT_EQ(read_line(newcomer.get()),
            R"({"type":"local.sessions","requestId":"2","sessions":[]})");

  // The one being answered kept its seat.
  host_->release();
  host_->sinks[1].send(R"({"type":"local.sessions","requestId":"block","sessions":[]})");
  EXPECT_EQ(read_line(answering.get()),
            R"({"type":"local.sessions","requestId":"block","sessions":[]})");
}

TEST(OneShot, OnlyRequestsThatHoldNothingAfterTheirAnswer) {
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"type":"local.list","requestId":"1"})", true},
      {R"(["local.send","1","s","app",true])", true},
      {R"({"type":"local.enter","detached":true})", true},
      {R"({"type":"local.enter","detached":false})", false},
      {R"({"type":"local.enter","detached":"yes"})", false},
      {R"({"type":"local.enter"})", false},
      {R"(["local.enter","1","/tmp",null,null,80,24])", false},
      {R"({"type":"local.bind","requestId":"1","sessionId":"s"})", false},
      {R"({"type":"session.input","sessionId":"s","data":"x"})", false},
      {R"({"type":1})", false},
      {R"([])", false},
      {R"("local.list")", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(one_shot(line), expected) << line;
}

TEST_F(TerminalSocket, AReserveSeatIsGivenBackAfterItsLife) {
  Server server = start(host_, {.connections = 0, .reserve = 1, .reserve_life = 1s});
  ASSERT_TRUE(server.serving());
  UniqueFd idle = connect_client();
  ASSERT_TRUE(host_->until([&] { return host_->ids.size() == 1; }));
  EXPECT_EQ(read_line(idle.get()), "") << "closed, though it sent nothing";
  ASSERT_TRUE(host_->until([&] { return host_->removed.size() == 1; }));
  UniqueFd next = connect_client();
  EXPECT_TRUE(host_->until([&] { return host_->ids.size() == 2; }));
}

TEST_F(TerminalSocket, ASecondHostServesNone) {
  Server first = start(host_);
  ASSERT_TRUE(first.serving());
  Server second = start(host_);
  EXPECT_FALSE(second.serving());
  EXPECT_TRUE(test_support::wait_for_log_line(runtime_.sync_log(),
                                              "another host serves the terminal socket"));
  // Once the first stops, the endpoint is free again.
  first.stop();
  Server third = start(host_);
  EXPECT_TRUE(third.serving());
}

}  // namespace
}  // namespace local_clients
