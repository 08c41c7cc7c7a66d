// The table test every group of operations goes through: each name called
// with an empty array, with an object of an unknown key and with a valid
// record, through a real connection, checking the lane, the exact argument
// errors and the answer; and called without an id, which is never answered.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/desktop_ops/desktop_ops.hpp"
#include "host/desktop_pipe_host/pipe_client.hpp"

namespace pipe_test {

struct Row {
  const char* op;
  desktop_ops::Lane lane;
  const char* record;  // none: reads no arguments
  int fields;
  const char* first_required;  // none: every field optional
};

// A valid record (made when its turn comes) and the check of its answer:
// the value, or the error when `error` is set.
struct Valid {
  Valid(std::function<nlohmann::json()> args, std::function<void(const nlohmann::json&)> check,
        std::optional<std::string> error = std::nullopt)
      : args(std::move(args)), check(std::move(check)), error(std::move(error)) {}

  std::function<nlohmann::json()> args;
  std::function<void(const nlohmann::json&)> check;
  std::optional<std::string> error;
};

inline void check_table(PipeClient& client, const std::vector<Row>& rows,
                        const std::map<std::string, Valid>& valid) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.op);
    EXPECT_EQ(desktop_ops::kind(row.op), row.lane);
    const std::string prefix = std::string("invalid arguments for ") + row.op + ": ";
    // Without an id: run (an operation without arguments runs once more)
    // and not answered, so no reply comes before the calls' own.
    ASSERT_TRUE(client.tell(row.op, nlohmann::json::array()));
    auto empty = client.call(row.op, nlohmann::json::array());
    ASSERT_TRUE(empty);
    auto extra = client.call(row.op, {{"zz", 1}});
    ASSERT_TRUE(extra);
    if (row.record == nullptr) {
      EXPECT_EQ(empty->err, valid.at(row.op).error);
      EXPECT_EQ(extra->err, valid.at(row.op).error);
    } else {
      EXPECT_EQ(empty->err, prefix + "invalid length 0, expected struct " + row.record + " with " +
                                std::to_string(row.fields) +
                                (row.fields == 1 ? " element" : " elements"));
      if (row.first_required) {
        EXPECT_EQ(extra->err, prefix + "missing field `" + row.first_required + "`");
      } else {
        EXPECT_FALSE(extra->err);
      }
    }
    const Valid& good_case = valid.at(row.op);
    auto good = client.call(row.op, good_case.args());
    ASSERT_TRUE(good);
    EXPECT_EQ(good->err, good_case.error);
    if (!good->err) good_case.check(good->ok ? good->ok->get() : nlohmann::json(nullptr));
  }
  for (const auto& stray : client.replies) ADD_FAILURE() << "a reply to no call: " << stray.id;
}

}  // namespace pipe_test
