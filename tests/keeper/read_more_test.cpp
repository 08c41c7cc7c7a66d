#include "keeper/read_more.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace keeper {
namespace {

// One answer of a scripted terminal: up to `bytes` of its stream, or a
// failed read with `error`.
struct Answer {
  std::size_t bytes = 0;
  int error = 0;
};

// A terminal whose stream is numbered bytes, answering reads by a script;
// past the script every read finds nothing (EAGAIN).
class ScriptedTerminal {
 public:
  explicit ScriptedTerminal(std::vector<Answer> script) : script_(script.begin(), script.end()) {}

  ssize_t read(char* at, std::size_t size) {
    ++reads_;
    if (script_.empty()) {
      errno = EAGAIN;
      return -1;
    }
    Answer& answer = script_.front();
    if (answer.error != 0) {
      errno = answer.error;
      script_.pop_front();
      return -1;
    }
    // A read asked for less than the terminal holds takes part of it; the
    // rest waits for the next read.
    const std::size_t count = std::min(size, answer.bytes);
    for (std::size_t i = 0; i < count; ++i) at[i] = static_cast<char>('a' + next_++ % 26);
    answer.bytes -= count;
    if (answer.bytes == 0) script_.pop_front();
    return static_cast<ssize_t>(count);
  }

  // The stream's first `count` bytes.
  static std::string stream(std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>('a' + i % 26);
    return bytes;
  }

  int reads() const { return reads_; }

 private:
  std::deque<Answer> script_;
  std::size_t next_ = 0;
  int reads_ = 0;
};

// Reads the way the session reader does: a first read, then `read_more`,
// one block at a time until the first read finds nothing.
std::vector<std::string> blocks_of(ScriptedTerminal& terminal, std::size_t block) {
  std::vector<std::string> blocks;
  std::string buffer(block, '\0');
  for (;;) {
    const ssize_t n = terminal.read(buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return blocks;
    const std::size_t got =
        read_more([&terminal](char* at, std::size_t size) { return terminal.read(at, size); },
                  buffer.data(), buffer.size(), static_cast<std::size_t>(n));
    blocks.push_back(buffer.substr(0, got));
  }
}

TEST(KeeperReadMore, BlocksKeepEveryByteInOrderAcrossTheirEdges) {
  constexpr std::size_t full = full_terminal_read;
  struct Case {
    const char* name;
    std::vector<Answer> script;
    std::size_t block;
    std::vector<std::size_t> sizes;  // of the blocks, in order
  };
  const Case cases[] = {
      {"full reads fill a block",
       {{full}, {full}, {full}, {full}, {full}},
       4 * full,
       {4 * full, full}},
      {"a block's edge cuts a read", {{full}, {full}, {full}}, 10000, {10000, 3 * full - 10000}},
      {"a short read ends the block", {{full}, {100}, {full}}, 4 * full, {full + 100, full}},
      {"a short first read is alone", {{100}, {full}}, 4 * full, {100, full}},
      {"an interrupted read goes again",
       {{full}, {0, EINTR}, {full}, {7}},
       4 * full,
       {2 * full + 7}},
      {"nothing waiting ends the block", {{full}, {0, EAGAIN}, {full}}, 4 * full, {full, full}},
      {"a failed read ends the block", {{full}, {0, EIO}, {full}}, 4 * full, {full, full}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal terminal(c.script);
    const std::vector<std::string> blocks = blocks_of(terminal, c.block);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const std::string& block : blocks) {
      sizes.push_back(block.size());
      joined += block;
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(joined, ScriptedTerminal::stream(joined.size()));
  }
}

TEST(KeeperReadMore, AnEchoCostsOneRead) {
  ScriptedTerminal terminal(std::vector<Answer>{{3}});
  std::string buffer(16384, '\0');
  ASSERT_EQ(terminal.read(buffer.data(), buffer.size()), 3);
  EXPECT_EQ(read_more([&terminal](char* at, std::size_t size) { return terminal.read(at, size); },
                      buffer.data(), buffer.size(), 3),
            3u);
  EXPECT_EQ(terminal.reads(), 1);
}

}  // namespace
}  // namespace keeper
