// A keeper session's reader taken a record at a time, as the session's
// consumer takes it: the link's frames whole and in order with the size
// reports, what a partial read left first, and the keeper told what was
// taken in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "host/pty_client/hosted.hpp"

namespace {

using pty_client::ChannelReader;
using pty_client::HostOutput;
using pty_client::RecvStatus;
using namespace std::chrono_literals;

HostOutput data(std::string bytes) {
  return HostOutput{HostOutput::Data{std::move(bytes)}};
}

TEST(ChannelReaderNext, RecordsInOrderWithTheirBytesWhole) {
  auto [sender, receiver] = pty_client::channel<HostOutput>();
  auto hook = std::make_shared<pty_client::ResizeHook>();
  int hook_calls = 0;
  hook->set([&](std::uint16_t, std::uint16_t) { ++hook_calls; });
  std::vector<std::uint64_t> reported;
  ChannelReader reader(std::move(receiver), hook,
                       [&](std::uint64_t bytes) { reported.push_back(bytes); });

  const std::string big(ChannelReader::consumed_step + 10, 'x');
  sender.send(data("abcdef"));
  sender.send(data(big));
  sender.send(HostOutput{HostOutput::Resized{100, 30}});
  sender.send(HostOutput{HostOutput::Exited{7}});
  sender.send(data("after the exit"));

  // A partial read first: the rest of its block is the next record.
  char buffer[2];
  ASSERT_EQ(reader.read(buffer, sizeof buffer), 2u);
  const auto soon = std::chrono::steady_clock::now() + 10s;
  RecvStatus status = RecvStatus::closed;
  auto rest = reader.next(soon, status);
  ASSERT_TRUE(rest);
  EXPECT_EQ(status, RecvStatus::value);
  EXPECT_EQ(std::get<HostOutput::Data>(rest->item).bytes, "cdef");

  auto whole = reader.next(soon, status);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::get<HostOutput::Data>(whole->item).bytes, big);
  // Taken in is counted in steps, the partly read block with the rest.
  EXPECT_EQ(reported, std::vector<std::uint64_t>{6 + big.size()});

  // The size report is the caller's record, in its place; the hook is for `read`.
  auto size = reader.next(soon, status);
  ASSERT_TRUE(size);
  EXPECT_EQ(std::get<HostOutput::Resized>(size->item).cols, 100);
  EXPECT_EQ(hook_calls, 0);

  auto exit = reader.next(soon, status);
  ASSERT_TRUE(exit);
  EXPECT_EQ(std::get<HostOutput::Exited>(exit->item).code, 7u);
  EXPECT_EQ(reader.exit_code(), std::optional<std::uint32_t>(7));
  // The exit ends the stream, whatever the link routed after it.
  EXPECT_FALSE(reader.next(soon, status));
  EXPECT_EQ(status, RecvStatus::closed);
}

TEST(ChannelReaderNext, WaitsUntilTheDeadlineThenTellsTheEnd) {
  auto [sender, receiver] = pty_client::channel<HostOutput>();
  ChannelReader reader(std::move(receiver), nullptr);
  RecvStatus status = RecvStatus::value;
  EXPECT_FALSE(reader.next(std::chrono::steady_clock::now(), status));
  EXPECT_EQ(status, RecvStatus::timed_out);
  sender.reset();
  EXPECT_FALSE(reader.next(std::chrono::steady_clock::now() + 10s, status));
  EXPECT_EQ(status, RecvStatus::closed);
  EXPECT_EQ(reader.exit_code(), std::nullopt);
}

}  // namespace
