// Every server message kind written byte for byte: "type" first, keys in
// table order, optional keys left out or written as null as each kind says,
// texts escaped only where JSON requires it.
#include "host/messages/server_message.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/core/session_buffer.hpp"

namespace server_message_test {
namespace {

using namespace messages::server;

// Only these members are set. The others keep the model's defaults, which kSession spells out:
// titleRenamed false, tuiMode "canonical" and activity "idle".
models::TerminalSession make_session() {
  models::TerminalSession s;
  s.id = "s1";
  s.project_id = "p1";
  s.title = "zsh";
  s.cwd = "/home/ann";
  s.shell_id = "zsh";
  s.status = "running";
  s.created_at = "2026-01-02T03:04:05Z";
  return s;
}

// Written by its own description; the messages only have to embed it whole.
const models::HostSnapshot& snapshot() {
  // Built on the first call and shared by all cases, which copy it into their messages.
  static const models::HostSnapshot snap = [] {
    models::HostSnapshot s;
    // Values are given by position, so a member added or moved in the model shifts the ones after
    // it.
    s.host = {"h1", "studio", "0.1.0", "linux", "", std::nullopt, false};
    s.projects.push_back({"p1", "web", "/home/ann/web", true, std::nullopt, false});
    s.sessions.push_back(make_session());
    s.default_shell_id = "zsh";
    return s;
  }();
  return snap;
}

// The written form of make_session, kept by hand. A change to either one needs the same change in
// the other, or the "terminal.opened" case fails.
constexpr const char* kSession =
    R"({"id":"s1","projectId":"p1","title":"zsh","titleRenamed":false,"cwd":"/home/ann",)"
    R"("shellId":"zsh","status":"running","createdAt":"2026-01-02T03:04:05Z",)"
    R"("tuiMode":"canonical","activity":"idle"})";

// The text is an owned string because some cases are joined at run time from literals and the
// snapshot's text.
struct Case {
  messages::ServerMessage message;
  std::string text;
};

std::vector<Case> cases() {
  // The snapshot's text comes from the codec instead of a literal, so a change to the snapshot's
  // own format doesn't upset these cases; they check where it stands and the keys around it.
  const std::string snap = codec::to_text(snapshot());
  // The data is 6 bytes long, carriage return and line feed included, which matches the offsets 0
  // to 6 in the "session.history" case.
  models::SessionSegment narrow{80, 24, "$ ls\r\n"};
  models::SessionSegment wide{132, 43, "\x1b[?1049h"};
  // Kinds with optional parts appear more than once, because absence is not written the same way
  // everywhere. A missing fingerprint is written as null, a missing requestId in a snapshot is
  // left out, an empty lanEndpoints is left out, but an empty exists is written as []. Zero and
  // the empty string count as present: historyStart 0 and requestId "" are both written.
  return {
      {PairAccepted{"r1", snapshot()},
       R"({"type":"pair.accepted","requestId":"r1","snapshot":)" + snap + "}"},
      {AccountCaSaved{"r2", "SHA256:q8P3"},
       R"({"type":"account-ca.saved","requestId":"r2","fingerprint":"SHA256:q8P3"})"},
      {AccountCaSaved{"r2", std::nullopt},
       R"({"type":"account-ca.saved","requestId":"r2","fingerprint":null})"},
      {AuthAccepted{"r3", snapshot(), {"ws://192.168.1.20:7777", "ws://10.0.0.4:7777"}},
       R"({"type":"auth.accepted","requestId":"r3","snapshot":)" + snap +
           R"(,"lanEndpoints":["ws://192.168.1.20:7777","ws://10.0.0.4:7777"]})"},
      {AuthAccepted{"r3", snapshot(), {}},
       R"({"type":"auth.accepted","requestId":"r3","snapshot":)" + snap + "}"},
      {HostBindAccepted{"r4"}, R"({"type":"host.bind.accepted","requestId":"r4"})"},
      {Snapshot{"r5", snapshot()},
       R"({"type":"snapshot","requestId":"r5","snapshot":)" + snap + "}"},
      {Snapshot{std::nullopt, snapshot()}, R"({"type":"snapshot","snapshot":)" + snap + "}"},
      {DirectoryListing{"r6", {"/home/ann", "/home", {{"src", "/home/ann/src"}}}},
       R"({"type":"directory.listing","requestId":"r6","listing":{"path":"/home/ann",)"
       R"("parentPath":"/home","directories":[{"name":"src","path":"/home/ann/src"}]}})"},
      {FilesListing{"r7",
                    {"/",
                     std::nullopt,
                     {{"etc", "/etc", true, 4096, std::nullopt},
                      {"a b.txt", "/a b.txt", false, 12, "2026-01-02T03:04:05Z"}}}},
       R"({"type":"files.listing","requestId":"r7","listing":{"path":"/","entries":[)"
       R"({"name":"etc","path":"/etc","isDir":true,"size":4096},)"
       R"({"name":"a b.txt","path":"/a b.txt","isDir":false,"size":12,)"
       R"("modifiedAt":"2026-01-02T03:04:05Z"}]}})"},
      {FilesExistence{"r8", {true, false, true}},
       R"({"type":"files.existence","requestId":"r8","exists":[true,false,true]})"},
      {FilesExistence{"r8", {}}, R"({"type":"files.existence","requestId":"r8","exists":[]})"},
      {SessionProcessList{"r9", "s1", {"vim", "cargo"}},
       R"({"type":"session.processList","requestId":"r9","sessionId":"s1",)"
       R"("programs":["vim","cargo"]})"},
      {TerminalOpened{"r10", make_session(), snapshot()},
       R"({"type":"terminal.opened","requestId":"r10","session":)" + std::string(kSession) +
           R"(,"snapshot":)" + snap + "}"},
      // Only the quotation mark, the backslash and control characters are
      // escaped; "/", DEL and non-ASCII text stand as they are.
      {SessionOutput{"s1", "a\"b\\c\n\t\x01\x1b[0m/\xc3\xa9\x7f\b\f\r", 18446744073709551615u},
       "{\"type\":\"session.output\",\"sessionId\":\"s1\",\"data\":"
       "\"a\\\"b\\\\c\\n\\t\\u0001\\u001b[0m/\xc3\xa9\x7f\\b\\f\\r\","
       "\"offset\":18446744073709551615}"},
      {SessionBuffer{"r11", "s1", {narrow, wide}, 9000, 100, "st1", 0},
       R"({"type":"session.buffer","requestId":"r11","sessionId":"s1","segments":[)"
       R"({"cols":80,"rows":24,"data":"$ ls\r\n"},{"cols":132,"rows":43,"data":"\u001b[?1049h"}],)"
       R"("endOffset":9000,"startOffset":100,"streamId":"st1","historyStart":0})"},
      {SessionBuffer{"r11", "s1", {}, 0, std::nullopt, "st1", std::nullopt},
       R"({"type":"session.buffer","requestId":"r11","sessionId":"s1","segments":[],)"
       R"("endOffset":0,"streamId":"st1"})"},
      {SessionHistory{"r12", "s1", {narrow}, 0, 6, "st1"},
       R"({"type":"session.history","requestId":"r12","sessionId":"s1","segments":[)"
       R"({"cols":80,"rows":24,"data":"$ ls\r\n"}],"startOffset":0,"endOffset":6,"streamId":"st1"})"},
      {SessionGrid{"s1", 65535, 0, 77},
       R"({"type":"session.grid","sessionId":"s1","cols":65535,"rows":0,"offset":77})"},
      {SessionMode{"s1", models::TuiMode::inline_, 5},
       R"({"type":"session.mode","sessionId":"s1","mode":"inline","offset":5})"},
      {SessionActivity{"s1", models::SessionActivity::active, "2026-01-02T03:04:05Z"},
       R"({"type":"session.activity","sessionId":"s1","activity":"active","since":"2026-01-02T03:04:05Z"})"},
      {SessionTaskbar{"s1", {models::TaskbarState::value, 40}, "2026-01-02T03:04:05Z"},
       R"({"type":"session.taskbar","sessionId":"s1","taskbar":{"state":"value","progress":40},)"
       R"("since":"2026-01-02T03:04:05Z"})"},
      {SessionTaskbar{"s1", models::TaskbarProgress::clear(), "2026-01-02T03:04:05Z"},
       R"({"type":"session.taskbar","sessionId":"s1","taskbar":{"state":"clear"},)"
       R"("since":"2026-01-02T03:04:05Z"})"},
      {SessionCompleted{"n1", "s1", "p1", "cargo build", "2026-01-02T03:04:05Z",
                        "2026-01-02T03:05:05Z", "exit 0"},
       R"({"type":"session.completed","noticeId":"n1","sessionId":"s1","projectId":"p1",)"
       R"("title":"cargo build","startedAt":"2026-01-02T03:04:05Z",)"
       R"("finishedAt":"2026-01-02T03:05:05Z","body":"exit 0"})"},
      {SessionCompleted{"n1", "s1", "p1", "cargo build", "2026-01-02T03:04:05Z",
                        "2026-01-02T03:05:05Z", std::nullopt},
       R"({"type":"session.completed","noticeId":"n1","sessionId":"s1","projectId":"p1",)"
       R"("title":"cargo build","startedAt":"2026-01-02T03:04:05Z",)"
       R"("finishedAt":"2026-01-02T03:05:05Z"})"},
      {TerminalClipboard{"s1", "copied\ttext"},
       R"({"type":"terminal.clipboard","sessionId":"s1","text":"copied\ttext"})"},
      {SessionHanded{"s1", "p2"}, R"({"type":"session.handed","sessionId":"s1","projectId":"p2"})"},
      {NoticeClear{{"s1", "s2"}}, R"({"type":"notice.clear","sessionIds":["s1","s2"]})"},
      {DeviceRemoved{}, R"({"type":"device.removed"})"},
      {Ok{"r13"}, R"({"type":"ok","requestId":"r13"})"},
      {Ok{""}, R"({"type":"ok","requestId":""})"},
      {Error{std::nullopt, "BAD_MESSAGE", "The message could not be parsed.", std::nullopt},
       R"({"type":"error","code":"BAD_MESSAGE","message":"The message could not be parsed."})"},
      {Error{"r14", "COMMAND_FAILED", "Project not found.", "p9"},
       R"({"type":"error","requestId":"r14","code":"COMMAND_FAILED","message":"Project not found.",)"
       R"("reason":"p9"})"},
  };
}

TEST(ServerMessageWrite, EveryKindByteForByte) {
  // Holds the index of each kind seen. Several cases of one kind count once, so the size is the
  // number of different kinds covered.
  std::set<std::size_t> kinds;
  for (const Case& c : cases()) {
    EXPECT_EQ(messages::write_server_message(c.message), c.text);
    kinds.insert(c.message.index());
  }
  // Fails when a kind is added to ServerMessage without a case in the list, which the loop by
  // itself would not show.
  EXPECT_EQ(kinds.size(), std::variant_size_v<messages::ServerMessage>);
}

// A sender may hand a kind straight to the writer: the text is the one of
// the message holding it, for every kind.
TEST(ServerMessageWrite, AKindAloneWritesAsTheMessageHoldingIt) {
  for (const Case& c : cases()) {
    // The visit hands over the held kind with its own type, so the calls inside are made with the
    // bare kind and not with the variant.
    std::visit(
        [&](const auto& kind) {
          EXPECT_EQ(messages::write_server_message(kind), c.text);
          // Starting from a filled string shows that the text is added at the end and that what
          // was there is kept.
          std::string out = "tail:";
          messages::append_server_message(out, kind);
          EXPECT_EQ(out, "tail:" + c.text);
        },
        c.message);
  }
}

TEST(ServerMessageWrite, AppendsToAReusedBuffer) {
  std::string out = "tail:";
  messages::append_server_message(out, Ok{"a"});
  messages::append_server_message(out, DeviceRemoved{});
  // The two messages follow each other with nothing between them; a caller that needs a separator
  // has to add it.
  EXPECT_EQ(out, R"(tail:{"type":"ok","requestId":"a"}{"type":"device.removed"})");
}

// Texts are written in a buffer each thread keeps between messages: every
// text is the message's alone, whatever size came before it, from a short
// one after a replay far larger than the buffer keeps to one of the
// buffer's whole room after another.
TEST(ServerMessageWrite, EachTextIsItsOwnAfterAnySizeBefore) {
  // The order matters: small sizes come after large ones, as 3 after 70000 and 0 after 180000, so
  // that remains of a longer text would show.
  const std::size_t sizes[] = {0, 1,      70000,  3, 65000, 65536,  8192,
                               2, 400000, 180000, 0, 12,    150000, 200000};
  // Gives each output its own number, so the two outputs of size 0 still differ, with offsets 0
  // and 10, and an old text can't pass for the new one.
  std::uint64_t offset = 0;
  for (const std::size_t size : sizes) {
    std::string data(size, 'x');
    // Every seventh byte becomes an escape that takes six characters when written. The text is
    // thus far longer than the data: 70000 bytes hold 10000 escapes and grow to 120000 characters.
    for (std::size_t i = 0; i < size; i += 7) data[i] = '\x1b';
    const SessionOutput output{"s", data, offset++};
    std::string fresh;
    messages::append_server_message(fresh, output);
    // The bare kind and the message holding it are written one after the other, so a text of the
    // same size follows directly on the first.
    EXPECT_EQ(messages::write_server_message(output), fresh) << size;
    EXPECT_EQ(messages::write_server_message(messages::ServerMessage(output)), fresh) << size;
    // A short message straight after each output must carry nothing over from it.
    EXPECT_EQ(messages::write_server_message(Ok{"r"}), R"({"type":"ok","requestId":"r"})");
  }
}

// Threads writing at once each get their own texts.
TEST(ServerMessageWrite, ThreadsWritingAtOnceGetTheirOwnTexts) {
  std::vector<std::thread> threads;
  // Threads only count their mismatches here, and the one assertion is made on the main thread
  // after they have ended.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The
    // counter is shared by reference and outlives them, as they are joined before the test
    // returns.
    threads.emplace_back([t, &wrong] {
      for (std::size_t round = 0; round < 200; ++round) {
        // Each thread has its own id and letter, "s0" with 'a' up to "s3" with 'd', so text from
        // another thread would be seen. Sizes grow by 300 a round, from 0 to 59700 bytes.
        const SessionOutput output{"s" + std::to_string(t), std::string(round * 300, 'a' + t),
                                   round};
        std::string fresh;
        messages::append_server_message(fresh, output);
        if (messages::write_server_message(output) != fresh) ++wrong;
      }
    });
  }
  // Joining comes before the count is read, so all rounds are in it. A thread destroyed while
  // still joinable would also end the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ServerMessageWrite, OutputIsValidJsonThatReadsBackToTheSameValues) {
  // A large output with every control character survives a round trip
  // through a JSON reader that knows nothing of these records.
  std::string data;
  // Runs through the codes 0 to 127 again and again, so the data holds NUL, DEL, the quotation
  // mark and the backslash as well as the control characters.
  for (int i = 0; i < 70000; ++i) data += static_cast<char>(i % 128);
  std::string text = messages::write_server_message(SessionOutput{"s", data, 1});
  auto parsed = codec::parse(text);
  // Fatal, because the value is used right below and there is none after a failed parse.
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const codec::Value* back = parsed->find("data");
  ASSERT_NE(back, nullptr);
  // Compares whole strings by length and content, so the NUL bytes in the data don't cut the
  // comparison short.
  EXPECT_EQ(back->string(), data);
}

}  // namespace
}  // namespace server_message_test
