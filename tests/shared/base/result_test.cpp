// Result with the default error (a sentence) and with an error type of the
// caller's: values and errors moved out whole, void results.
#include "shared/base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace base {
namespace {

struct CodedError {
  int code = 0;
  std::string text;
};

Result<std::unique_ptr<int>> make(bool good) {
  if (!good) return fail("No value today.");
  return std::make_unique<int>(7);
}

TEST(Result, DefaultErrorShowsItsSentence) {
  auto bad = make(false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "No value today.");
  EXPECT_EQ(std::move(bad).take_error().message, "No value today.");
}

TEST(Result, ValuesMoveOutWhole) {
  auto good = make(true);
  ASSERT_TRUE(good);
  std::unique_ptr<int> taken = std::move(good).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
  std::unique_ptr<int> again = *make(true);
  EXPECT_EQ(*again, 7);
}

TEST(Result, CustomErrorIsGivenWholeAndMovesOut) {
  Result<std::string, CodedError> bad = CodedError{404, "Project not found."};
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, 404);
  CodedError taken = std::move(bad).take_error();
  EXPECT_EQ(taken.text, "Project not found.");

  Result<std::string, CodedError> good = std::string("ok");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->size(), 2u);
}

// An error type with no default: a void result holds one only when failed.
struct NoDefault {
  explicit NoDefault(int c) : code(c) {}
  int code;
};

TEST(Result, VoidResults) {
  Result<void> fine;
  EXPECT_TRUE(fine.ok());
  Result<void> failed = fail("Disk full.");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Disk full.");

  Result<void, NoDefault> custom_fine;
  EXPECT_TRUE(custom_fine);
  Result<void, NoDefault> custom_failed = NoDefault(3);
  ASSERT_FALSE(custom_failed);
  EXPECT_EQ(custom_failed.error().code, 3);
  EXPECT_EQ(std::move(custom_failed).take_error().code, 3);
}

}  // namespace
}  // namespace base
