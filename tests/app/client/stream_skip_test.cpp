/*
 * Runs skip_to_last() over small queues of text events and checks which events stay, in what
 * order, and how many bytes it reports as dropped. Each case goes through skip(), which copies its
 * events into a deque, lets the call change that in place and returns the rest. Two lambdas tell
 * the call an event's stream and size.
 */
#include "app/client/stream_skip.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace client {
namespace {

// An event as "<stream>:<text>", its bytes the text's length.
std::vector<std::string> skip(std::vector<std::string> queue, const std::string& stream,
                              std::uint64_t at_least, std::uint64_t* dropped = nullptr) {
  std::deque<std::string> q(queue.begin(), queue.end());
  // The view points into the queue's own string, so the event must be taken by reference. ":grid"
  // yields an empty stream name.
  auto stream_of = [](const std::string& e) { return std::string_view(e).substr(0, e.find(':')); };
  auto bytes = [](const std::string& e) { return e.size() - e.find(':') - 1; };
  const std::uint64_t n = skip_to_last(q, stream, at_least, stream_of, bytes);
  if (dropped != nullptr) *dropped = n;
  return {q.begin(), q.end()};
}

TEST(StreamSkip, DropsTheStreamsWaitingEventsButItsLastFromTheBoundOn) {
  struct Case {
    const char* name;
    std::vector<std::string> queue;
    std::string stream;
    std::uint64_t at_least;
    std::vector<std::string> left;
    std::uint64_t dropped;
  };
  // Stream "s" has 4 + 4 + 2 = 10 bytes waiting, its last event included: a bound of 10 drops the
  // first two, 8 bytes, and 11 drops nothing.
  const std::vector<std::string> mixed{"s:aaaa", ":grid", "t:bb", "s:cccc", "s:dd", "t:e"};
  const Case cases[] = {
      {"at the bound: the others keep their order, the last stays in its place",
       mixed,
       "s",
       10,
       {":grid", "t:bb", "s:dd", "t:e"},
       8},
      {"under the bound nothing goes", mixed, "s", 11, mixed, 0},
      {"a lone event is the last: nothing goes",
       {"s:aaaaaaaa", "t:b"},
       "s",
       1,
       {"s:aaaaaaaa", "t:b"},
       0},
      {"a stream with nothing waiting", mixed, "u", 0, mixed, 0},
      {"events of no stream are never a stream's", mixed, "", 0, mixed, 0},
      {"the last is last in the queue", {"s:aa", "s:bb", "s:cc"}, "s", 6, {"s:cc"}, 4},
  };
  for (const Case& c : cases) {
    std::uint64_t dropped = 0;
    EXPECT_EQ(skip(c.queue, c.stream, c.at_least, &dropped), c.left) << c.name;
    EXPECT_EQ(dropped, c.dropped) << c.name;
  }
}

}  // namespace
}  // namespace client
