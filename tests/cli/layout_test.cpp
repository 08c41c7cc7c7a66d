// The value text, the column table and the label list.
#include "cli/layout.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cli {
namespace {

using nlohmann::json;

// Null and the empty string share the dash. A string is bare on its own but quoted inside an
// array, and object keys come out sorted, so b, a prints as a, b.
TEST(ValueText, OneShortTextForEveryValue) {
  const struct {
    json value;
    const char* text;
  } cases[] = {
      {nullptr, "-"},
      {"", "-"},
      {"Pixel", "Pixel"},
      {42, "42"},
      {-1.5, "-1.5"},
      {true, "true"},
      {false, "false"},
      {json::array({1, "a"}), "[1,\"a\"]"},
      {json{{"b", 1}, {"a", nullptr}}, "{\"a\":null,\"b\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_value_text(c.value), c.text) << c.value;
  EXPECT_EQ(cli_value_text(nullptr), "-");
  EXPECT_EQ(member_text(json{{"a", 1}}, "missing"), "-");
  EXPECT_EQ(member_text(json("not an object"), "a"), "-");
}

// Widths count characters, not UTF-8 bytes: "Zoë’s phone" is 11 characters in 14 bytes, so the
// second column starts at 11 + 2 = 13. The empty last cell leaves no trailing blanks.
TEST(Table, AlignsByCharactersAndTrimsEveryLine) {
  const std::string text = output::table({"NAME", "ID", "PORTS"}, {
                                                                      {"Zoë’s phone", "a1", ""},
                                                                      {"日本", "b2b2b2", "3000"},
                                                                  });
  EXPECT_EQ(text,
            "NAME         ID      PORTS\n"
            "Zoë’s phone  a1\n"
            "日本           b2b2b2  3000\n");
}

TEST(Table, TheLastCellIsWrittenAsItIs) {
  EXPECT_EQ(output::table({"A", "B"}, {{"x", "long last cell"}}),
            "A  B\n"
            "x  long last cell\n");
  // No rows still gives the header line.
  EXPECT_EQ(output::table({"A"}, {}), "A\n");
}

// "At login" is 8 characters, so each value starts after 8 + 2 = 10.
TEST(Pairs, PadsLabelsToTheLongest) {
  EXPECT_EQ(output::pairs({{"Port", "7000"}, {"At login", "off"}, {"Één", "x"}}),
            "Port      7000\n"
            "At login  off\n"
            "Één       x\n");
}

}  // namespace
}  // namespace cli
