// The output handler's order on byte streams cut at every position: each
// stream of the table goes in as two chunks split at every byte (and then
// its tail after a pause, as a program returning to its prompt), and every
// viewer must receive the same bytes, each chunk at the offset where the
// history holds it, with the inserted sequences in the same place whatever
// the split, a mode change right behind the text it concerns, and the
// chunk's other effects (title, bell, notice, clipboard, answers) once.
#include <gtest/gtest.h>

#include "host/core/inner.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "host/core/session.hpp"
#include "host/core/windows/window_clients.hpp"
#include "shared/store/desktop_store.hpp"
#include "stream_test_core.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

constexpr const char* kSession = "s";
constexpr const char* kWindow = "terminal-a";
constexpr const char* kPhone = "phone-client";
constexpr const char* kTablet = "tablet-client";  // a device that does not view the session

using OutputOrderTest = StreamCoreTest;

struct Row {
  const char* name;
  std::string body;  // split at every position
  std::string tail;  // after a pause of `pause` ms, whole (may be empty)
  int pause_ms;
  bool viewed;       // a window and a phone show the session
  std::string text;  // what every viewer receives, in all
  // Each mode change and where the sequence (or byte) that caused it ends in
  // `text`: the change is announced at the offset of the chunk it ended in.
  std::vector<std::pair<std::string, std::size_t>> modes;
  std::string title;
  bool unseen;
  std::optional<std::string> notice;     // the body of the desktop notice
  std::optional<std::string> clipboard;  // to the phone only
  std::vector<std::string> answers;      // written into the program's input
  // Kept at the end; a clear cut by the chunking is not seen as one, and
  // the history then keeps what it hid.
  std::vector<std::string> history;
};

const std::string mouse_off = "\x1b[?9;1000;1001;1002;1003;1005;1006;1015;1016l";

std::vector<Row> rows() {
  std::vector<Row> table;
  {
    // Draws into a scroll region without the alternate screen: the handler
    // puts it there where the second row is drawn, and takes it off when
    // the program has been quiet at a line start.
    // the shell's next prompt mark.
    const std::string body = "\x1b[1;20r\x1b[1;1Hab\r\ncd\r\n";
    const std::string prompt = "\x1b]133;A\x07$ ";
    const std::string text = "\x1b[1;20r\x1b[1;1Hab\r\n\x1b[?1049hcd\r\n" +
                             std::string("\x1b[?1047l\x1b[J") + mouse_off + prompt;
    const std::size_t drawn = text.find("\x1b[?1049h") + 9;  // the 'c'
    table.push_back({"scroll-region program",
                     body,
                     prompt,
                     600,
                     true,
                     text,
                     {{"fullscreen", drawn}, {"canonical", text.size() - 2}},
                     "sh",
                     false,
                     std::nullopt,
                     std::nullopt,
                     {},
                     {text}});
  }
  {
    // A program that switches screens itself gets no inserted switch; its
    // return gets the mouse modes off.
    const std::string body = "\x1b[?1049h\x1b[Hvi\x1b[?1049l";
    const std::string text = body + mouse_off + "$ ";
    table.push_back({"alternate-screen program",
                     body,
                     "$ ",
                     400,
                     true,
                     text,
                     {{"fullscreen", 8}, {"canonical", text.size()}},
                     "sh",
                     false,
                     std::nullopt,
                     std::nullopt,
                     {},
                     {text}});
  }
  {
    // A title ended by BEL is no bell; the lone BEL is.
    const std::string body = "\x1b]0;build\x07go\x07\x1b]9;done\x1b\\\x1b]52;c;aGk=\x07.";
    table.push_back({"title bell notice clipboard",
                     body,
                     "",
                     0,
                     true,
                     body,
                     {},
                     "build",
                     true,
                     "done",
                     "hi",
                     {},
                     {body}});
  }
  {
    const std::string body = "\x1b]2;plain\x1b\\quiet";
    table.push_back({"title only",
                     body,
                     "",
                     0,
                     true,
                     body,
                     {},
                     "plain",
                     false,
                     std::nullopt,
                     std::nullopt,
                     {},
                     {body}});
  }
  {
    // With nobody to answer, the host does; a viewed session's viewers do.
    const std::string body = "ask\x1b[c\x1b]11;?\x07";
    table.push_back({"queries unviewed",
                     body,
                     "",
                     0,
                     false,
                     body,
                     {},
                     "sh",
                     false,
                     std::nullopt,
                     std::nullopt,
                     {"\x1b[?1;2c", "\x1b]11;rgb:"},
                     {body}});
    table.push_back({"queries viewed",
                     body,
                     "",
                     0,
                     true,
                     body,
                     {},
                     "sh",
                     false,
                     std::nullopt,
                     std::nullopt,
                     {},
                     {body}});
  }
  {
    // A full clear at the prompt: what it hides is not kept.
    const std::string body = "old\r\n\x1b[2Jnew";
    table.push_back({"screen clear",
                     body,
                     "",
                     0,
                     true,
                     body,
                     {},
                     "sh",
                     false,
                     std::nullopt,
                     std::nullopt,
                     {},
                     {"\x1b[2Jnew", body}});
  }
  return table;
}

void feed(core::Core& core, std::string_view text) {
  if (!text.empty()) core.on_terminal_data(kSession, std::string(text));
}

TEST_F(OutputOrderTest, EveryViewerGetsTheSameStreamWhereverTheChunksAreCut) {
  auto core = stream_core();
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    inner.store.state().settings.forward_terminal_notices = true;
  });
  for (const Row& row : rows()) {
    for (std::size_t split = 0; split <= row.body.size(); ++split) {
      SCOPED_TRACE(::testing::Message() << row.name << " split " << split);
      auto input = add_session(*core, kSession);
      core->remote_clients().remove_client(kPhone);
      core->remote_clients().remove_client(kTablet);
      core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
        inner.windows.subscriptions.clear();
        inner.windows.bind(kWindow, "work");
        if (row.viewed) inner.windows.subscribe(kWindow, kSession);
      });
      core->remote_clients().add_client(
          kPhone, viewers_.client(kPhone, "phone", {row.viewed ? kSession : "x"}));
      core->remote_clients().add_client(kTablet, viewers_.client(kTablet, "tablet", {}));
      viewers_.clear();

      feed(*core, std::string_view(row.body).substr(0, split));
      feed(*core, std::string_view(row.body).substr(split));
      clock_->advance(std::chrono::milliseconds(row.pause_ms));
      feed(*core, row.tail);
      // Notices are let through once a second per session.
      clock_->advance(std::chrono::seconds(2));

      std::vector<std::string> viewers;
      if (row.viewed) viewers = {kWindow, kPhone};
      for (const auto& viewer : viewers) {
        SCOPED_TRACE(viewer);
        const auto got =
            viewers_.of(viewer, {"data", "session.output", "desktop-mode", "session.mode"});
        std::string text;
        std::vector<std::size_t> chunk_starts;
        std::size_t next_mode = 0;
        for (const auto& d : got) {
          if (d.kind == "data" || d.kind == "session.output") {
            ASSERT_EQ(d.offset, text.size());  // no gap, no overlap
            chunk_starts.push_back(text.size());
            text += d.text;
            continue;
          }
          ASSERT_LT(next_mode, row.modes.size()) << d.payload;
          const auto& [mode, ends] = row.modes[next_mode++];
          EXPECT_EQ(d.payload["mode"], mode);
          // Announced right behind the chunk the change ended in, at that
          // chunk's offset.
          const auto offset = d.payload["offset"].get<std::size_t>();
          ASSERT_FALSE(chunk_starts.empty());
          EXPECT_EQ(offset, chunk_starts.back());
          EXPECT_LT(offset, ends);
          EXPECT_GE(text.size(), ends);
        }
        EXPECT_EQ(next_mode, row.modes.size());
        EXPECT_EQ(text, row.text);
      }
      EXPECT_TRUE(viewers_.of(kTablet, {"session.output", "terminal.clipboard"}).empty());
      const auto clipboard = viewers_.of(kPhone, {"terminal.clipboard"});
      ASSERT_EQ(clipboard.size(), row.clipboard ? 1u : 0u);
      if (row.clipboard) {
        EXPECT_EQ(clipboard[0].payload["text"], *row.clipboard);
      }
      const auto notices = viewers_.of(kWindow, {"desktop-completion"});
      ASSERT_EQ(notices.size(), row.notice ? 1u : 0u);
      if (row.notice) {
        EXPECT_EQ(notices[0].payload["body"], *row.notice);
      }

      const auto answers = written(input);
      ASSERT_EQ(answers.size(), row.answers.size());
      for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].rfind(row.answers[i], 0), 0u) << answers[i];
      }
      core::TestSeam::with_inner(*core, [&](core::Inner& inner) {
        const auto& session = inner.sessions->at(kSession);
        EXPECT_EQ(session.session.title, row.title);
        EXPECT_EQ(session.attention, row.unseen);
        EXPECT_EQ(session.output_offset, row.text.size());
        const std::string_view text = session.history.text;
        EXPECT_NE(std::find(row.history.begin(), row.history.end(), text), row.history.end())
            << text;
        EXPECT_EQ(codec::to_tree(session.session.tui_mode),
                  row.modes.empty() ? "canonical" : row.modes.back().first);
      });
    }
  }
}

TEST_F(OutputOrderTest, AnUnknownSessionOrAnEmptyChunkChangesNothing) {
  auto core = stream_core();
  add_session(*core, kSession);
  core::TestSeam::with_inner(*core, [](core::Inner& inner) {
    inner.windows.bind(kWindow, "work");
    inner.windows.subscribe(kWindow, kSession);
  });
  core->on_terminal_data("nobody", "text");
  core->on_terminal_data(kSession, "");
  EXPECT_TRUE(viewers_.of(kWindow).empty());
  core::TestSeam::with_inner(
      *core, [](core::Inner& inner) { EXPECT_EQ(inner.sessions->at(kSession).output_offset, 0u); });
}

}  // namespace
}  // namespace core_test
