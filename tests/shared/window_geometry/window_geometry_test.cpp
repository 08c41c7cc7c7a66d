// Window geometry: the record's forms, the rule that makes one from a window
// report, the placement rule, and the saved placement read from files.
#include "shared/window_geometry/window_geometry.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "shared/codec/codec.hpp"
#include "shared/desktop_pipe/window_records.hpp"
#include "shared/store/scoped_env.hpp"

namespace {

using window_geometry::WindowGeometry;

// The stream is a temporary, so the file is flushed and closed when the statement ends, before the
// test reads it back. Existing contents are replaced, and binary mode keeps the bytes as given.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sizes are compared exactly, without a tolerance. A `position` of nullopt asserts that the
// placement carries no position at all, which is different from one at 0,0.
void expect_placement(const desktop_pipe::Placement& p, double w, double h,
                      std::optional<desktop_pipe::Pair> position, bool maximized) {
  EXPECT_EQ(p.size[0], w);
  EXPECT_EQ(p.size[1], h);
  EXPECT_EQ(p.position, position);
  EXPECT_EQ(p.maximized, maximized);
}

TEST(WindowGeometryRecord, WritesFloatsAndReadsEitherForm) {
  WindowGeometry g{10, 20, 1320, 820, false};
  EXPECT_EQ(codec::to_text(g),
            R"({"x":10.0,"y":20.0,"width":1320.0,"height":820.0,"maximized":false})");
  // The array form is positional: x, y, width, height, maximized. The newline after it is
  // accepted, while other text after a record is refused below.
  auto array = window_geometry::from_file_text("[10, 20, 1320, 820, false]\n");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(*array, g);

  // Each message is compared whole, so a change of wording fails here. Columns count from 1: in
  // the trailing-text case the object takes 51 characters and the space is the 52nd, which puts
  // the x at column 53.
  struct Case {
    const char* text;
    const char* error;
  } refused[] = {
      {R"({"x":1,"y":2,"width":3,"height":4})", "missing field `maximized`"},
      {R"({"x":1,"x":1,"y":2,"width":3,"height":4,"maximized":true})", "duplicate field `x`"},
      {R"({"x":null,"y":2,"width":3,"height":4,"maximized":true})",
       "invalid type: null, expected f64"},
      {"[1,2,3,4]", "invalid length 4, expected struct WindowGeometry with 5 elements"},
      {"[1,2,3,4,true,6]", "invalid length 6, expected 5 elements in sequence"},
      {R"({"x":1,"y":2,"width":3,"height":4,"maximized":true} x)",
       "trailing characters at line 1 column 53"},
      {"7", "invalid type: integer `7`, expected struct WindowGeometry"},
  };
  for (const Case& c : refused) {
    auto r = window_geometry::from_file_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
  // An unknown member is skipped together with its nested value, unlike a missing or repeated one.
  EXPECT_TRUE(window_geometry::from_file_text(
                  R"({"other":[1],"x":1,"y":2,"width":3,"height":4,"maximized":true})")
                  .ok());
}

TEST(WindowGeometryRule, FromObservedReport) {
  // Position is divided by the scale factor: 200,100 at 2.0 becomes 100,50. The maximized size of
  // 3000x2000 is not recorded; the earlier 1200x800 is kept, or 1320x820 where there is no earlier
  // record.
  desktop_pipe::ObservedWindow report{false, true, 200, 100, 3000, 2000, 2.0};
  auto maximized = WindowGeometry::from_observed(WindowGeometry{1, 2, 1200, 800, false}, report);
  EXPECT_EQ(maximized, (WindowGeometry{100, 50, 1200, 800, true}));
  EXPECT_EQ(WindowGeometry::from_observed(std::nullopt, report),
            (WindowGeometry{100, 50, 1320, 820, true}));

  // A scale factor of zero or below counts as 1, so the numbers pass through undivided. A negative
  // x is kept too.
  desktop_pipe::ObservedWindow plain{false, false, -300, 60, 1000, 700, 0.0};
  EXPECT_EQ(WindowGeometry::from_observed(std::nullopt, plain),
            (WindowGeometry{-300, 60, 1000, 700, false}));
  plain.scale_factor = -2;
  EXPECT_EQ(WindowGeometry::from_observed(std::nullopt, plain),
            (WindowGeometry{-300, 60, 1000, 700, false}));

  // A minimized window or one with a zero side says nothing usable, so the stored record comes
  // back unchanged, and with nothing stored the result is nullopt.
  const WindowGeometry stored{5, 6, 700, 600, false};
  desktop_pipe::ObservedWindow minimized{true, false, 0, 0, 100, 100, 1.0};
  EXPECT_EQ(WindowGeometry::from_observed(stored, minimized), stored);
  desktop_pipe::ObservedWindow zero{false, false, 0, 0, 0, 100, 1.0};
  EXPECT_EQ(WindowGeometry::from_observed(stored, zero), stored);
  EXPECT_EQ(WindowGeometry::from_observed(std::nullopt, zero), std::nullopt);
}

TEST(WindowGeometryRule, PlacementRaisesSizeAndHonoursMayMaximize) {
  // 400x300 is below the minimum on both sides and is raised to 680x560. Passing false clears the
  // maximized flag alone; size and position stay the same.
  const WindowGeometry g{100, 50, 400, 300, true};
  expect_placement(WindowGeometry::placement(g, true), 680, 560, desktop_pipe::Pair{100, 50}, true);
  expect_placement(WindowGeometry::placement(g, false), 680, 560, desktop_pipe::Pair{100, 50},
                   false);
  // A far-off position is handed on unclamped, and a size above the minimum is left alone.
  expect_placement(WindowGeometry::placement(WindowGeometry{-5000, 9000, 2000, 900, false}, true),
                   2000, 900, desktop_pipe::Pair{-5000, 9000}, false);
  expect_placement(WindowGeometry::placement(std::nullopt, true), 1320, 820, std::nullopt, false);
}

TEST(SavedPlacement, StateFileThenLegacyFileThenDefault) {
  store_test::TempDir dir;
  const auto state = dir.path() / "quorvane.json";
  const auto legacy = dir.path() / "window-geometry.json";
  store_test::ScopedEnv data("QUORVANE_DATA_DIR", dir.path().string());

  // Nothing at all.
  expect_placement(window_geometry::saved_placement(true), 1320, 820, std::nullopt, false);

  // Any object with a readable member serves, in either form.
  write_file(
      state,
      R"({"windowGeometry": {"x": 100, "y": 50, "width": 400, "height": 300, "maximized": true}})");
  expect_placement(window_geometry::saved_placement(true), 680, 560, desktop_pipe::Pair{100, 50},
                   true);
  expect_placement(window_geometry::saved_placement(false), 680, 560, desktop_pipe::Pair{100, 50},
                   false);
  write_file(state, R"({"host": 1, "windowGeometry": [10, 20, 1000, 700, false]})");
  expect_placement(window_geometry::saved_placement(true), 1000, 700, desktop_pipe::Pair{10, 20},
                   false);

  // A state file that yields nothing falls back to the legacy file.
  write_file(legacy,
             "{\"x\": 1, \"y\": 2, \"width\": 900, \"height\": 600, \"maximized\": false}\n");
  // In turn: JSON cut short, an array at the top, a null record, a record without `maximized`, and
  // no record. Each must reach the legacy file's 900x600.
  for (const char* text :
       {"{", "[]", R"({"windowGeometry": null})",
        R"({"windowGeometry": {"x": 1, "y": 2, "width": 3, "height": 4}})", "{}"}) {
    write_file(state, text);
    expect_placement(window_geometry::saved_placement(true), 900, 600, desktop_pipe::Pair{1, 2},
                     false);
  }
  // A legacy file with text after the record is refused.
  write_file(legacy,
             "{\"x\": 1, \"y\": 2, \"width\": 900, \"height\": 600, \"maximized\": false} x");
  // The state file still holds the loop's last text, `{}`, so with the legacy file refused only
  // the default size is left.
  expect_placement(window_geometry::saved_placement(true), 1320, 820, std::nullopt, false);
}

}  // namespace
