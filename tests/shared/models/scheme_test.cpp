// The built-in colour schemes: every scheme and colour of the table, the
// lookup with its fallback, and the resolved theme.
#include "shared/models/scheme.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "read_cases.hpp"
#include "shared/models/theme.hpp"

namespace {

using models::scheme_or_default;
using models::TerminalScheme;
using models::TerminalThemeSettings;

// The name, the mode and the colours are checked as text, so #C1DEFF80 and #C1DEFF count as
// different values. The colour order has to match colours_of below, because the two lists are
// compared by index.
struct ExpectedScheme {
  const char* id;
  const char* name;
  const char* mode;
  // background, foreground, cursor, cursorAccent, selectionBackground, then
  // the sixteen ANSI colours in number order.
  std::array<const char*, 21> colours;
};

// Rows stand in table order, the seven dark schemes first and then the four light ones. The tests
// below depend on positions: campbell is row 0, one-half-light is row 8 and iterm2-tango-light is
// the last. Each row needs all 21 colours, since a shorter one still compiles and leaves null
// pointers at its end.
const ExpectedScheme kExpected[] = {
    {"campbell", "Campbell", "dark", {"#0C0C0C", "#CCCCCC", "#FFFFFF", "#0C0C0C", "#FFFFFF80",
                                      "#0C0C0C", "#C50F1F", "#13A10E", "#C19C00", "#1058E0",
                                      "#B020A8", "#3A96DD", "#CCCCCC", "#767676", "#E74856",
                                      "#16C60C", "#F9F1A5", "#3B78FF", "#B4009E", "#61D6D6",
                                      "#F2F2F2"}},
    {"iterm2-dark-background",
     "iTerm2 Dark Background",
     "dark",
     {"#000000", "#C7C7C7", "#C7C7C7", "#000000", "#C1DEFF80", "#000000", "#C91B00",
      "#00C200", "#C7C400", "#0F39FD", "#CA30C7", "#00C5C7",   "#C7C7C7", "#686868",
      "#FF6E67", "#5FFA68", "#FFFC67", "#6871FF", "#FF77FF",   "#60FDFF", "#FFFFFF"}},
    {"iterm2-default",
     "iTerm2 Default",
     "dark",
     {"#000000", "#FFFFFF", "#E5E5E5", "#000000", "#C1DEFF80", "#000000", "#C91B00",
      "#00C200", "#C7C400", "#3E41DE", "#CA30C7", "#00C5C7",   "#FFFFFF", "#686868",
      "#FF6E67", "#5FFA68", "#FFFC67", "#6871FF", "#FF77FF",   "#60FDFF", "#FFFFFF"}},
    {"iterm2-pastel-dark-background",
     "iTerm2 Pastel Dark Background",
     "dark",
     {"#000000", "#C7C7C7", "#FFB473", "#000000", "#454D96", "#626262", "#FF8373",
      "#B4FB73", "#FFFDC3", "#A5D5FE", "#FF90FE", "#D1D1FE", "#F1F1F1", "#8F8F8F",
      "#FFC4BE", "#D6FCBA", "#FFFED5", "#C2E3FF", "#FFB2FE", "#E6E6FE", "#FFFFFF"}},
    {"iterm2-smoooooth",
     "iTerm2 Smoooooth",
     "dark",
     {"#15191F", "#DCDCDC", "#FFFFFF", "#15191F", "#B3D7FF80", "#14191E", "#B43C2A",
      "#00C200", "#C7C400", "#3C58D9", "#C040BE", "#00C5C7",   "#C7C7C7", "#686868",
      "#DD7975", "#58E790", "#ECE100", "#A7ABF2", "#E17EE1",   "#60FDFF", "#FFFFFF"}},
    {"iterm2-solarized-dark",
     "iTerm2 Solarized Dark",
     "dark",
     {"#002B36", "#839496", "#839496", "#002B36", "#073642", "#073642", "#DC322F",
      "#859900", "#B58900", "#268BD2", "#D33682", "#2AA198", "#EEE8D5", "#417886",
      "#CB4B16", "#5D757C", "#657B83", "#839496", "#6C71C4", "#93A1A1", "#FDF6E3"}},
    {"iterm2-tango-dark",
     "iTerm2 Tango Dark",
     "dark",
     {"#000000", "#FFFFFF", "#FFFFFF", "#000000", "#C1DEFF80", "#000000", "#D81E00",
      "#5EA702", "#CFAE00", "#427AB3", "#89658E", "#00A7AA",   "#DBDED8", "#686A66",
      "#F54235", "#99E343", "#FDEB61", "#84B0D8", "#BC94B7",   "#37E6E8", "#F1F1F0"}},
    {"iterm2-light-background",
     "iTerm2 Light Background",
     "light",
     {"#FFFFFF", "#000000", "#000000", "#FFFFFF", "#C1DEFF", "#000000", "#C91B00",
      "#00AB00", "#9C9900", "#0225C7", "#CA30C7", "#00A4A6", "#595959", "#686868",
      "#FF5D55", "#25AB2D", "#9C9927", "#6871FF", "#FF28FF", "#20A5A6", "#000000"}},
    {"one-half-light",
     "One Half Light",
     "light",
     {"#FAFAFA", "#383A42", "#383A42", "#FAFAFA", "#9CC1F0A0", "#383A42", "#E45649",
      "#50A14F", "#C18301", "#0184BC", "#A626A4", "#0997B3",   "#5A5F6A", "#4F525D",
      "#C91B0D", "#3C8A3B", "#9A6700", "#016995", "#851C83",   "#07788F", "#383A42"}},
    {"iterm2-solarized-light",
     "iTerm2 Solarized Light",
     "light",
     {"#FDF6E3", "#5F747C", "#5F747C", "#FDF6E3", "#EEE8D5", "#073642", "#DC322F",
      "#839600", "#B28700", "#268BD2", "#D33682", "#299D94", "#5D5C58", "#002B36",
      "#CB4B16", "#586E75", "#657B83", "#809294", "#6C71C4", "#819292", "#002B36"}},
    {"iterm2-tango-light",
     "iTerm2 Tango Light",
     "light",
     {"#FFFFFF", "#000000", "#000000", "#FFFFFF", "#C1DEFF", "#000000", "#D81E00",
      "#5DA402", "#AE9200", "#427AB3", "#89658E", "#00A4A7", "#555753", "#686A66",
      "#F54235", "#67A321", "#A49521", "#5F98CC", "#B386AE", "#18A4A6", "#2E3436"}},
};

// Flattens a scheme into the order of ExpectedScheme::colours: five screen colours at 0 to 4, then
// the ANSI colours at 5 to 20. ANSI colour n therefore sits at index 5 + n. A colour added to the
// record has to be added here and in each row of kExpected at the same place.
std::array<std::string, 21> colours_of(const TerminalScheme& s) {
  const auto& a = s.ansi;
  return {s.background,   s.foreground,    s.cursor,      s.cursor_accent,  s.selection_background,
          a.black,        a.red,           a.green,       a.yellow,         a.blue,
          a.magenta,      a.cyan,          a.white,       a.bright_black,   a.bright_red,
          a.bright_green, a.bright_yellow, a.bright_blue, a.bright_magenta, a.bright_cyan,
          a.bright_white};
}

// Compares position by position, so moving a scheme within the table fails here even when its
// contents are unchanged.
TEST(SchemeTable, HoldsEverySchemeAndColourInOrder) {
  const models::TerminalSchemeTable& table = models::scheme_table();
  EXPECT_EQ(table.default_dark_scheme_id, "iterm2-dark-background");
  EXPECT_EQ(table.default_light_scheme_id, "iterm2-light-background");
  // This has to stop the test, because the loop uses the table's index on kExpected and a longer
  // table would read past the end of the array.
  ASSERT_EQ(table.schemes.size(), std::size(kExpected));
  for (std::size_t i = 0; i < table.schemes.size(); ++i) {
    const TerminalScheme& s = table.schemes[i];
    const ExpectedScheme& e = kExpected[i];
    // Names the scheme in failures from the checks below, which would otherwise show just the two
    // differing values.
    SCOPED_TRACE(e.id);
    EXPECT_EQ(s.id, e.id);
    EXPECT_EQ(s.name, e.name);
    EXPECT_EQ(s.mode, e.mode);
    auto colours = colours_of(s);
    // The index is printed to identify the colour. A failure at 13 on campbell is ANSI colour 13 -
    // 5 = 8, bright black, expected as #767676.
    for (std::size_t c = 0; c < colours.size(); ++c) EXPECT_EQ(colours[c], e.colours[c]) << c;
  }
}

// The embedded text is checked in two ways: its layout through the codec, and its remarks through
// a plain JSON tree, because TerminalScheme does not carry them.
TEST(SchemeTable, EmbeddedTextIsPrettyAndCarriesRemarks) {
  std::string_view text = models::terminal_schemes_json();
  // An opening brace, a newline and two spaces show the indented layout before the full comparison
  // below.
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  auto parsed = codec::parse(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  // Parsing and writing again must give the same bytes, so key order, spacing and escapes all have
  // to follow the codec's pretty form. The writer ends without a newline, so newlines at the end
  // of the embedded text are cut off first: find_last_not_of gives the last other character, and
  // adding 1 keeps it.
  EXPECT_EQ(codec::to_pretty(*parsed), text.substr(0, text.find_last_not_of('\n') + 1));
  auto tree = nlohmann::json::parse(text);
  std::size_t with_notes = 0;
  for (const auto& scheme : tree["schemes"]) {
    EXPECT_TRUE(scheme.contains("about")) << scheme["id"];
    // Notes are optional for a scheme while the about text is required, so notes are counted and
    // about is checked on each one.
    if (scheme.contains("notes")) ++with_notes;
  }
  // Nine of the eleven schemes carry notes. Adding or removing a scheme's notes means changing
  // this number.
  EXPECT_EQ(with_notes, 9u);
}

// Eight threads ask for the table and must all receive the same address. A second parse into
// another object would show up as a second address.
TEST(SchemeTable, ParsedOnceForEveryThread) {
  std::vector<const models::TerminalSchemeTable*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element and the vector keeps its size, so no lock is needed. The
    // index is captured by value because the loop changes it while threads are running.
    threads.emplace_back([&seen, i] { seen[i] = &models::scheme_table(); });
  }
  // The joins come before seen is read, so the writes of all threads are complete and visible to
  // the check.
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const models::TerminalSchemeTable*>(seen.begin(), seen.end()).size(), 1u);
}

// A detached window or pool thread may still look a scheme up while the
// process runs its exit handlers. A handler registered before the table's
// first use runs after everything that use registered, as late as such a
// thread could come; the table is still whole for it.
TEST(SchemeTable, OutlivesTheExitHandlers) {
  // A fresh process, in which nothing has used the table yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Handlers run in reverse order of registration, so the one registered before the table's first
  // use runs after whatever that use registered. The exit code tells the outcomes apart: 0 when
  // the lookup worked, 3 when it gave another id, and 4 when the handler did not end the process
  // itself. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(
      {
        std::atexit([] {
          const TerminalScheme& scheme = scheme_or_default("", true);
          // Leaves at once with the result as the exit code, skipping any handlers still waiting.
          // Calling std::exit again from inside a handler would be undefined behaviour.
          std::_Exit(scheme.id == models::default_scheme_id(true) ? 0 : 3);
        });
        (void)models::scheme_table();
        std::exit(4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A scheme is found only when both its id and its mode match. Ids are compared exactly, so a
// capital letter or a space at either end leads to the default.
TEST(SchemeLookup, FallsBackToTheDefaultOfTheWantedMode) {
  struct Case {
    std::string id;
    bool dark;
    const char* found;
  } cases[] = {
      {"campbell", true, "campbell"},
      {"iterm2-tango-dark", true, "iterm2-tango-dark"},
      {"one-half-light", false, "one-half-light"},
      {"iterm2-tango-light", false, "iterm2-tango-light"},
      {"Campbell", true, "iterm2-dark-background"},
      {" campbell", true, "iterm2-dark-background"},
      {"campbell ", true, "iterm2-dark-background"},
      {"", true, "iterm2-dark-background"},
      {"", false, "iterm2-light-background"},
      {"no-such-scheme", false, "iterm2-light-background"},
      {"one-half-light", true, "iterm2-dark-background"},  // a light scheme asked for as dark
      {"campbell", false, "iterm2-light-background"},
  };
  for (const auto& c : cases) {
    // The id of the scheme found is compared, not the one asked for: campbell with dark=0 gives
    // iterm2-light-background.
    EXPECT_EQ(scheme_or_default(c.id, c.dark).id, c.found) << c.id << " dark=" << c.dark;
  }
  EXPECT_EQ(models::default_scheme_id(true), "iterm2-dark-background");
  EXPECT_EQ(models::default_scheme_id(false), "iterm2-light-background");
  // The result refers into the table.
  EXPECT_EQ(&scheme_or_default("campbell", true), &models::scheme_table().schemes[0]);
}

// The arguments are the dark id, the light id and the high contrast flag. The resolved theme holds
// both full schemes and a short option for every scheme in the table.
TEST(ThemeResolve, IdsOfTheSchemesInUse) {
  TerminalThemeSettings theme = TerminalThemeSettings::resolve("campbell", "one-half-light", false);
  EXPECT_EQ(theme.dark_scheme_id, "campbell");
  EXPECT_EQ(theme.light_scheme_id, "one-half-light");
  EXPECT_FALSE(theme.high_contrast);
  EXPECT_EQ(theme.dark, scheme_or_default("campbell", true));
  EXPECT_EQ(theme.light, scheme_or_default("one-half-light", false));
  ASSERT_EQ(theme.options.size(), 11u);
  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(theme.options.front(), (models::TerminalSchemeOption{"campbell", "Campbell", "dark"}));
  EXPECT_EQ(theme.options.back(),
            (models::TerminalSchemeOption{"iterm2-tango-light", "iTerm2 Tango Light", "light"}));
  for (std::size_t i = 0; i < theme.options.size(); ++i) {
    EXPECT_EQ(theme.options[i].id, kExpected[i].id);
  }

  // Each id is looked up for its own side, so a light scheme given as dark is not moved across;
  // both sides fall back on their own.
  TerminalThemeSettings swapped =
      TerminalThemeSettings::resolve("one-half-light", "campbell", true);
  // The theme keeps the id of the scheme in use, so a replaced choice does not remain in the
  // result.
  EXPECT_EQ(swapped.dark_scheme_id, "iterm2-dark-background");
  EXPECT_EQ(swapped.light_scheme_id, "iterm2-light-background");
  EXPECT_TRUE(swapped.high_contrast);
  EXPECT_EQ(swapped.options, theme.options);
}

TEST(ThemeResolve, WrittenWithColoursAsTheyStand) {
  TerminalThemeSettings theme = TerminalThemeSettings::resolve("campbell", "one-half-light", false);
  std::string text = codec::to_text(theme);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check
  // that does not scan the rest of the text.
  EXPECT_EQ(text.rfind(R"({"darkSchemeId":"campbell","lightSchemeId":"one-half-light",)"
                       R"("highContrast":false,"dark":{"id":"campbell","name":"Campbell",)"
                       R"("mode":"dark","background":"#0C0C0C","foreground":"#CCCCCC",)"
                       R"("cursor":"#FFFFFF","cursorAccent":"#0C0C0C",)"
                       R"("selectionBackground":"#FFFFFF80","ansi":{"black":"#0C0C0C",)"
                       R"("red":"#C50F1F",)",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"("selectionBackground":"#9CC1F0A0")"), std::string::npos);
  // The options come last in the compact form, so the text ends with the final option, the end of
  // the array and the end of the object.
  const std::string last =
      R"(,{"id":"iterm2-tango-light","name":"iTerm2 Tango Light","mode":"light"}]})";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  nlohmann::json tree = codec::to_tree(theme);
  // The tree sorts its keys, and dark comes before darkSchemeId because it is a prefix of it. The
  // compact text above starts with darkSchemeId, in record order.
  EXPECT_EQ(tree.begin().key(), "dark");
  EXPECT_EQ(tree["dark"]["ansi"].begin().key(), "black");
  EXPECT_EQ(tree["dark"]["ansi"]["brightWhite"], "#F2F2F2");
  EXPECT_EQ(tree["options"][8].dump(),
            R"({"id":"one-half-light","mode":"light","name":"One Half Light"})");
}

TEST(SchemeRecords, ReadingRules) {
  // The closing brace is left off so that a case can either close the object or add another field
  // first.
  const std::string palette =
      R"({"black":"1","red":"2","green":"3","yellow":"4","blue":"5","magenta":"6","cyan":"7",)"
      R"("white":"8","brightBlack":"9","brightRed":"10","brightGreen":"11","brightYellow":"12",)"
      R"("brightBlue":"13","brightMagenta":"14","brightCyan":"15","brightWhite":"16")";
  // The palette refuses unknown fields, unlike the scheme and the table below. The array form
  // takes the sixteen colours in record order and is written back as an object.
  models_test::expect_reads<models::TerminalAnsiPalette>({
      {palette + "}", "", palette + "}"},
      {palette + R"(,"purple":"17"})",
       "unknown field `purple`, expected one of `black`, `red`, `green`, `yellow`, `blue`, "
       "`magenta`, `cyan`, `white`, `brightBlack`, `brightRed`, `brightGreen`, `brightYellow`, "
       "`brightBlue`, `brightMagenta`, `brightCyan`, `brightWhite`"},
      {palette + R"(,"red":"x"})", "duplicate field `red`"},
      {R"(["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15","16"])", "",
       palette + "}"},
      {R"(["1","2","3"])",
       "invalid length 3, expected struct TerminalAnsiPalette with 16 elements"},
  });
  // The first eight of a scheme's nine elements, with a trailing comma ready for the palette. The
  // length 8 case cuts that comma off to keep the array valid JSON.
  const std::string scheme_head =
      R"("x","X","dark","#000000","#FFFFFF","#FFFFFF","#000000","#C1DEFF80",)";
  // The about and notes fields are passed over, so the error in that case is the first missing
  // colour. A duplicate is reported even though other fields are missing as well.
  models_test::expect_reads<TerminalScheme>({
      {"[" + scheme_head + palette + "}]", ""},
      {"[" + scheme_head.substr(0, scheme_head.size() - 1) + "]",
       "invalid length 8, expected struct TerminalScheme with 9 elements"},
      {"[" + scheme_head + palette + "},1]", "invalid length 10, expected 9 elements in sequence"},
      {R"({"id":"x","name":"X","mode":"dark","about":"a","notes":{"ansi.red":"r"}})",
       "missing field `background`"},
      {R"({"id":"x","id":"y"})", "duplicate field `id`"},
  });
  models_test::expect_reads<models::TerminalSchemeTable>({
      {R"({"defaultDarkSchemeId":"a","defaultLightSchemeId":"b","schemes":[],"x":1})", ""},
      {R"(["a","b",[]])", ""},
      {R"(["a","b"])", "invalid length 2, expected struct TerminalSchemeTable with 3 elements"},
      {R"({"defaultDarkSchemeId":"a","schemes":[]})", "missing field `defaultLightSchemeId`"},
  });
}

}  // namespace
