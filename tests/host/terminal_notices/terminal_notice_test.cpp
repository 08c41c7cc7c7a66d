/*
 * Checks how text from a terminal is cleaned, how a title and a body become a notice or none, and
 * how device ids are listed from stored state. The notice cases build on the cleaning ones: a part
 * that cleans to nothing counts as absent.
 */
#include "host/terminal_notices/terminal_notice.hpp"

#include <gtest/gtest.h>

#include "host/terminal_notices/device_ids.hpp"

namespace terminal_notices {
namespace {

TEST(CleanText, BlanksControlsTrimsAndCutsInCharacters) {
  struct Case {
    std::string_view text;
    // Counts characters, not bytes: a limit of 2 keeps three bytes of "h\xc3\xa9llo", as the
    // second character takes two.
    std::size_t max;
    std::string_view cleaned;
  };
  const Case cases[] = {
      {"Build finished", 256, "Build finished"},
      {"a\tb\nc\x1b[1md\x7f"
       "e",
       256, "a b c [1md e"},
      {"x\xc2\x85y\xc2\x9fz\xc2\xa0w", 256, "x y z\xc2\xa0w"},  // C1 controls; NBSP stays inside
      {"  \t padded \r\n", 256, "padded"},
      {"\xe3\x80\x80wide\xe2\x80\xa8", 256, "wide"},  // Unicode white space trims too
      {"\x01\x02", 256, ""},
      {"", 256, ""},
      {"h\xc3\xa9llo", 2, "h\xc3\xa9"},
      {"ab cd", 3, "ab "},  // cut after trimming
      {"bad\xff\xfe", 256, "bad\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_text(c.text, c.max), c.cleaned) << c.text;
  }
}

TEST(TerminalNoticeFromParts, KeepsABodyAndMovesALoneTitleIntoIt) {
  using N = TerminalNotice;
  EXPECT_EQ(N::from_parts("Tests", "12 passed"), (N{"Tests", "12 passed"}));
  EXPECT_EQ(N::from_parts("Done", ""), (N{"", "Done"}));
  // The body is not empty as given, but its control byte becomes a blank and trimming leaves
  // nothing, so the title moves into the body.
  EXPECT_EQ(N::from_parts("Done", " \x01 "), (N{"", "Done"}));
  EXPECT_EQ(N::from_parts("", "Body"), (N{"", "Body"}));
  EXPECT_EQ(N::from_parts(" ", "\t"), std::nullopt);
  EXPECT_EQ(N::from_parts("", ""), std::nullopt);

  const std::string long_title(300, 't');
  const std::string long_body(2000, 'b');
  auto notice = N::from_parts(long_title, long_body);
  // Stops the test here if there is no notice, since the next lines dereference it.
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->title, std::string(256, 't'));
  EXPECT_EQ(notice->body, std::string(1024, 'b'));
  // A title that becomes the body keeps the title's limit.
  EXPECT_EQ(N::from_parts(long_title, "")->body, std::string(256, 't'));
}

TEST(DeviceIds, EveryPairedDeviceInStoredOrder) {
  store::StoredState state;
  EXPECT_TRUE(device_ids(state).empty());
  // The ids are deliberately out of alphabetical order, so a sorted result would fail.
  for (const char* id : {"phone-b", "phone-a", "tablet"}) {
    store::StoredDevice stored;
    stored.device.id = id;
    state.devices.push_back(stored);
  }
  EXPECT_EQ(device_ids(state), (std::vector<std::string>{"phone-b", "phone-a", "tablet"}));
}

}  // namespace
}  // namespace terminal_notices
