// Uploads over a real connection: unique names, refused parameters and
// lengths, and bodies that never arrive whole leaving no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/files_server/harness.hpp"

namespace files_server_test {
namespace {

// An empty length leaves the Content-Length header out. The length is passed as text and is not
// checked against the body, so a test can declare a malformed value or promise more bytes than it
// sends.
std::string upload(const fs::path& dir, const std::string& name, const std::string& length,
                   const std::string& body) {
  std::string head = "POST /upload?dir=" + escaped(dir.native()) + "&name=" + escaped(name) +
                     " HTTP/1.1\r\nHost: h\r\n";
  if (!length.empty()) head += "Content-Length: " + length + "\r\n";
  return head + "\r\n" + body;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().native());
  }
  // Directory iteration has no fixed order, so sorting is what lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Upload, StoresUnderAUniqueName) {
  TempFolder folder;
  write_file(folder / "notes.txt", "old");
  write_file(folder / "notes (2).txt", "older");
  Exchange exchange;
  // The name is trimmed before the lookup. Both notes.txt and notes (2).txt are taken, so the
  // upload lands at number 3, and the reply carries the name really used.
  EXPECT_EQ(exchange.run(upload(folder.path(), " notes.txt ", "5", "fresh")).bytes,
            text_reply("200 OK", "notes (3).txt"));
  EXPECT_EQ(read_file(folder / "notes (3).txt"), "fresh");
  EXPECT_EQ(read_file(folder / "notes.txt"), "old");

  write_file(folder / ".bashrc", "x");
  write_file(folder / "archive.tar.gz", "x");
  // A leading dot does not start an extension, so the number goes at the end of .bashrc, while
  // archive.tar.gz is split at its last dot. A length of +1 is read as 1.
  EXPECT_EQ(exchange.run(upload(folder.path(), ".bashrc", "+1", "y")).bytes,
            text_reply("200 OK", ".bashrc (2)"));
  EXPECT_EQ(exchange.run(upload(folder.path(), "archive.tar.gz", "0", "")).bytes,
            text_reply("200 OK", "archive.tar (2).gz"));
  EXPECT_EQ(read_file(folder / "archive.tar (2).gz"), "");
}

TEST(Upload, LargeBodyArrivesWhole) {
  TempFolder folder;
  std::string body;
  // The alphabet pattern lets the comparison below catch swapped pieces, which a body of one
  // repeated byte would hide.
  for (int i = 0; i < 400000; ++i) body += static_cast<char>('a' + i % 26);
  Exchange exchange;
  EXPECT_EQ(exchange.run(upload(folder.path(), "big.bin", std::to_string(body.size()), body)).bytes,
            text_reply("200 OK", "big.bin"));
  EXPECT_EQ(read_file(folder / "big.bin"), body);
}

TEST(Upload, RefusedRequestsLeaveNoFile) {
  TempFolder folder;
  // This file serves twice: as a dir that is not a folder, and as the only name that may remain at
  // the end.
  write_file(folder / "plain", "x");
  struct Case {
    std::string request;
    std::string status;
  };
  // upload() writes both parameters into its requests, so the two cases lacking dir or name are
  // spelled out by hand.
  const Case cases[] = {
      {upload(folder.path(), "..", "1", "x"), "400 Bad Request"},
      {upload(folder.path(), "a/b", "1", "x"), "400 Bad Request"},
      {upload(folder.path(), "a\\b", "1", "x"), "400 Bad Request"},
      {upload(folder.path(), "   ", "1", "x"), "400 Bad Request"},
      {upload(folder / "plain", "a", "1", "x"), "400 Bad Request"},
      {upload(folder / "missing", "a", "1", "x"), "400 Bad Request"},
      {upload(folder.path(), "a", "", ""), "411 Length Required"},
      {upload(folder.path(), "a", "-1", ""), "411 Length Required"},
      {upload(folder.path(), "a", "+", ""), "411 Length Required"},
      {upload(folder.path(), "a", "1x", ""), "411 Length Required"},
      {"POST /upload?name=a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "400 Bad Request"},
      {"POST /upload?dir=" + escaped(folder.path().native()) +
           " HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "400 Bad Request"},
  };
  for (const Case& c : cases) {
    Exchange exchange;
    EXPECT_EQ(exchange.run(c.request).bytes, text_reply(c.status)) << c.request;
  }
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"plain"});
}

TEST(Upload, TooLargeIsRefusedBeforeTheBody) {
  TempFolder folder;
  Exchange exchange;
  exchange.limits.upload_limit = 4;
  EXPECT_EQ(exchange.run(upload(folder.path(), "a", "4", "1234")).bytes, text_reply("200 OK", "a"));
  // The limit is inclusive: 4 bytes pass and 5 do not. No body follows the declared 5, so the
  // refusal has to come from the header alone.
  EXPECT_EQ(exchange.run(upload(folder.path(), "b", "5", "")).bytes,
            text_reply("413 Payload Too Large"));
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"a"});
}

TEST(Upload, VanishedClientLeavesNoFile) {
  TempFolder folder;
  // The client sends none, 3 or 100000 of the 200000 bytes it promised.
  for (const std::string& sent : {std::string(), std::string("abc"), std::string(100000, 'z')}) {
    Exchange exchange;
    exchange.end_request = true;
    EXPECT_EQ(exchange.run(upload(folder.path(), "part.bin", "200000", sent)).bytes, "");
    EXPECT_TRUE(names_in(folder.path()).empty());
  }
}

TEST(Upload, StalledClientLeavesNoFile) {
  TempFolder folder;
  Exchange exchange;
  // Here end_request is left alone, so the wait for the 7 outstanding bytes has to end through
  // this 20 ms idle limit.
  exchange.limits.idle_time = std::chrono::milliseconds(20);
  EXPECT_EQ(exchange.run(upload(folder.path(), "part.bin", "10", "abc")).bytes, "");
  EXPECT_TRUE(names_in(folder.path()).empty());
}

}  // namespace
}  // namespace files_server_test
