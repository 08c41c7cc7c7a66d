// The window records' exact JSON forms and the reader's refusals.
#include "shared/desktop_pipe/window_records.hpp"

#include <gtest/gtest.h>

#include "shared/codec/codec.hpp"

namespace {

using namespace desktop_pipe;

// The comparison is on the whole text, so member order, the camelCase names and the number form
// are all pinned. Doubles keep a fraction (800 becomes 800.0), and an empty optional is written as
// null instead of being left out.
TEST(WindowRecords, WriteTheirExactForms) {
  OpenWindow open{"terminal-1", "Quorvane", true,
                  true,         false,      Placement{{800, 600}, Pair{10, -20.5}, false}};
  EXPECT_EQ(codec::to_text(open),
            R"({"label":"terminal-1","title":"Quorvane","mayMaximize":true,"visible":true,)"
            R"("focus":false,"placement":{"size":[800.0,600.0],"position":[10.0,-20.5],)"
            R"("maximized":false}})");
  // Position is cleared before the placement that holds it, so each level of null shows up on its
  // own: first a placement without a position, then a window without a placement.
  open.placement->position.reset();
  EXPECT_EQ(codec::to_text(*open.placement),
            R"({"size":[800.0,600.0],"position":null,"maximized":false})");
  open.placement.reset();
  EXPECT_EQ(codec::to_text(open),
            R"({"label":"terminal-1","title":"Quorvane","mayMaximize":true,"visible":true,)"
            R"("focus":false,"placement":null})");

  // Each alternative is told apart by its "op" member. Those without data write nothing else,
  // while SetTitle adds its title after the tag, with quotes escaped.
  EXPECT_EQ(codec::to_text(WindowOp{window_op::Show{}}), R"({"op":"show"})");
  EXPECT_EQ(
      codec::to_text(std::vector<WindowOp>{window_op::Unminimize{}, window_op::Focus{},
                                           window_op::Destroy{}, window_op::SetTitle{"new \"t\""}}),
      R"([{"op":"unminimize"},{"op":"focus"},{"op":"destroy"},)"
      R"({"op":"setTitle","title":"new \"t\""}])");

  // The values follow the order minimized, maximized, x, y, width, height, scale factor. The
  // position may be negative; the scale is a double and so is written as 2.0.
  ObservedWindow observed{false, true, -1440, -30, 2880, 1800, 2.0};
  EXPECT_EQ(codec::to_text(observed),
            R"({"minimized":false,"maximized":true,"x":-1440,"y":-30,"width":2880,)"
            R"("height":1800,"scaleFactor":2.0})");
}

// May_maximize is the one false flag in the window, so a reader that mixed it up with a neighbour
// would fail here. The exact text does not matter in this test, just that nothing is lost on the
// way.
TEST(WindowRecords, ReadBackWhatTheyWrite) {
  OpenWindow open{"w", "t", false, true, true, Placement{{1.5, 2}, Pair{-3, 4}, true}};
  auto read = codec::from_text<OpenWindow>(codec::to_text(open));
  // The assertion ends the test on a refusal, because the lines below dereference the result.
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->label, "w");
  EXPECT_EQ(read->title, "t");
  EXPECT_FALSE(read->may_maximize);
  EXPECT_TRUE(read->visible);
  EXPECT_TRUE(read->focus);
  ASSERT_TRUE(read->placement);
  EXPECT_EQ(read->placement->size, (Pair{1.5, 2}));
  EXPECT_EQ(read->placement->position, (Pair{-3, 4}));
  EXPECT_TRUE(read->placement->maximized);

  ObservedWindow observed{true, false, -5, 7, 640, 480, 1.25};
  EXPECT_EQ(*codec::from_text<ObservedWindow>(codec::to_text(observed)), observed);

  auto op = codec::from_text<WindowOp>(codec::to_text(WindowOp{window_op::SetTitle{"x"}}));
  ASSERT_TRUE(op) << op.error();
  EXPECT_EQ(std::get<window_op::SetTitle>(*op).title, "x");
}

TEST(WindowRecords, ReadOptionalMembersAsAbsent) {
  // A missing member and a null one both read as an empty optional. The third text also shows that
  // members may come in another order and that unknown ones are skipped.
  for (const char* text : {R"({"size":[800,600],"maximized":false})",
                           R"({"size":[800,600],"position":null,"maximized":false})",
                           R"({"maximized":false,"extra":1,"size":[800,600]})"}) {
    auto placement = codec::from_text<Placement>(text);
    ASSERT_TRUE(placement) << text << ": " << placement.error();
    EXPECT_EQ(placement->size, (Pair{800, 600})) << text;
    EXPECT_FALSE(placement->position) << text;
  }
  auto open = codec::from_text<OpenWindow>(
      R"({"label":"w","title":"t","mayMaximize":false,"visible":true,"focus":true})");
  ASSERT_TRUE(open) << open.error();
  EXPECT_FALSE(open->placement);

  // The tag alone decides the alternative: a title, which belongs to setTitle, is passed over here
  // like an unknown member.
  auto show = codec::from_text<WindowOp>(R"({"op":"show","title":"ignored"})");
  ASSERT_TRUE(show) << show.error();
  EXPECT_TRUE(std::holds_alternative<window_op::Show>(*show));

  // A whole number is accepted for the double scale factor, so 1 reads as 1.0.
  auto observed = codec::from_text<ObservedWindow>(
      R"({"minimized":false,"maximized":false,"x":-100,"y":-2,"width":1,"height":2,)"
      R"("scaleFactor":1})");
  ASSERT_TRUE(observed) << observed.error();
  EXPECT_EQ(observed->x, -100);
  EXPECT_EQ(observed->scale_factor, 1.0);
}

TEST(WindowRecords, RefuseWhatTheyCannotRead) {
  // The reader is a plain function pointer, so one table can hold cases for different record
  // types. A null error means that the text must be refused but its wording is not pinned.
  struct Case {
    const char* what;
    base::Result<int> (*read)(const char*);
    const char* text;
    const char* error;
  };
  // Without captures the lambda converts to the function pointer in Case. The 0 merely stands for
  // success; on failure the reader's message is handed on unchanged.
  auto placement = [](const char* t) -> base::Result<int> {
    auto r = codec::from_text<Placement>(t);
    if (!r) return std::move(r).take_error();
    return 0;
  };
  auto open = [](const char* t) -> base::Result<int> {
    auto r = codec::from_text<OpenWindow>(t);
    if (!r) return std::move(r).take_error();
    return 0;
  };
  auto op = [](const char* t) -> base::Result<int> {
    auto r = codec::from_text<WindowOp>(t);
    if (!r) return std::move(r).take_error();
    return 0;
  };
  auto observed = [](const char* t) -> base::Result<int> {
    auto r = codec::from_text<ObservedWindow>(t);
    if (!r) return std::move(r).take_error();
    return 0;
  };
  const char* window = R"("minimized":false,"maximized":false,"x":0,"y":0,)";
  // These strings are named variables because the table keeps their c_str() pointers, which must
  // stay valid until the loop has ended.
  std::string negative_width =
      std::string("{") + window + R"("width":-1,"height":1,"scaleFactor":1})";
  // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
  std::string wide_x = R"({"minimized":false,"maximized":false,"x":2147483648,"y":0,"width":1,)"
                       R"("height":1,"scaleFactor":1})";
  std::string no_scale = std::string("{") + window + R"("width":1,"height":1})";
  Case cases[] = {
      {"placement without size", placement, R"({"position":[1,2],"maximized":true})",
       "missing field `size`"},
      {"size of three", placement, R"({"size":[1,2,3],"maximized":true})",
       "invalid length 3, expected a tuple of size 2"},
      {"size given twice", placement, R"({"size":[1,2],"size":[1,2],"maximized":true})",
       "duplicate field `size`"},
      {"open without mayMaximize", open, R"({"label":"w","title":"t","visible":true,"focus":true})",
       "missing field `mayMaximize`"},
      {"setTitle without title", op, R"({"op":"setTitle"})", "missing field `title`"},
      {"unknown op", op, R"({"op":"maximize"})",
       "unknown variant `maximize`, expected one of `unminimize`, `show`, `focus`, `destroy`, "
       "`setTitle`"},
      {"op in another case", op, R"({"op":"Show"})", nullptr},
      {"negative width", observed, negative_width.c_str(), nullptr},
      {"x beyond 32 bits", observed, wide_x.c_str(), nullptr},
      {"no scale factor", observed, no_scale.c_str(), "missing field `scaleFactor`"},
  };
  // The error is read after the result is known to be a failure; c.what names the case in the
  // output.
  for (const auto& c : cases) {
    auto result = c.read(c.text);
    ASSERT_FALSE(result) << c.what;
    if (c.error != nullptr) {
      EXPECT_EQ(result.error(), c.error) << c.what;
    }
  }
}

}  // namespace
