// Downloads over a real connection: one file inline or as an attachment,
// byte ranges, and selections as zip archives unpacked here with libzip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/files_server/harness.hpp"

namespace files_server_test {
namespace {

// Builds a whole request with one p= value for each path: two paths give "/download?p=...&p=...".
// Extra headers must bring their own line ends, as only the blank line that closes the head is
// added here.
std::string get(const std::string& route, const std::vector<fs::path>& paths,
                const std::string& headers = "") {
  std::string target = route;
  char separator = '?';
  for (const fs::path& path : paths) {
    // The std::string is needed: a char added to a plain literal would move the pointer instead of
    // joining text.
    target += separator + std::string("p=") + escaped(path.native());
    separator = '&';
  }
  return "GET " + target + " HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n";
}

// Spells out the expected reply byte for byte, so the tests also fix the order of the headers. An
// empty range leaves out the Content-Range line, which is how the replies with status 200 look.
std::string file_reply(std::string_view status, std::string_view type, std::size_t length,
                       std::string_view range, std::string_view disposition,
                       std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
                    "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  if (!range.empty()) out += "Content-Range: bytes " + std::string(range) + "\r\n";
  out += "Accept-Ranges: bytes\r\nContent-Disposition: " + std::string(disposition) + "\r\n" +
         std::string(shared) + "\r\n" + std::string(body);
  return out;
}

// Both routes send the same 13 bytes under the same headers and differ only in the word inline or
// attachment. The space in the name is escaped in the header.
TEST(Download, FileInlineAndAsAttachment) {
  TempFolder folder;
  const fs::path path = folder / "my report.pdf";
  write_file(path, "%PDF-1.4 body");
  Exchange exchange;
  EXPECT_EQ(exchange.run(get("/file", {path})).bytes,
            file_reply("200 OK", "application/pdf", 13, "",
                       "inline; filename*=UTF-8''my%20report.pdf", "%PDF-1.4 body"));
  EXPECT_EQ(exchange.run(get("/download", {path})).bytes,
            file_reply("200 OK", "application/pdf", 13, "",
                       "attachment; filename*=UTF-8''my%20report.pdf", "%PDF-1.4 body"));
}

// A usable range gives 206 with just its bytes: -4 means the last four, 6 to 9, and -20 asks for
// more than there is and is cut to the whole file, still as 206. Of several ranges only the first
// is served. What cannot be used is ignored and the whole file sent with 200: an end before the
// start, a start at or past the size, an empty suffix, or an unknown unit.
TEST(Download, RangesOfATenByteFile) {
  TempFolder folder;
  const fs::path path = folder / "ten.bin";
  write_file(path, "0123456789");
  struct Case {
    std::string range;
    std::string status;
    std::string content_range;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=0-", "206 Partial Content", "0-9/10", "0123456789"},
      {"bytes=0-3", "206 Partial Content", "0-3/10", "0123"},
      {"bytes=-4", "206 Partial Content", "6-9/10", "6789"},
      {"bytes=-20", "206 Partial Content", "0-9/10", "0123456789"},
      {"bytes=2-3,5-6", "206 Partial Content", "2-3/10", "23"},
      {"bytes=5-2", "200 OK", "", "0123456789"},
      {"bytes=10-", "200 OK", "", "0123456789"},
      {"bytes=-0", "200 OK", "", "0123456789"},
      {"Bytes=0-3", "200 OK", "", "0123456789"},
      {"bytes=x-3", "200 OK", "", "0123456789"},
  };
  for (const Case& c : cases) {
    Exchange exchange;
    // The header name is sent in capitals to show that its case does not matter, while the case of
    // the unit does: "Bytes=" is ignored in the table above.
    EXPECT_EQ(exchange.run(get("/file", {path}, "RANGE: " + c.range + "\r\n")).bytes,
              file_reply(c.status, "application/octet-stream", c.body.size(), c.content_range,
                         "inline; filename*=UTF-8''ten.bin", c.body))
        << c.range;
  }
}

// An empty file has no byte 0, so even a range from the start cannot be met. The answer is the
// plain 200 with a length of 0 rather than an error.
TEST(Download, RangeOnAnEmptyFileIsIgnored) {
  TempFolder folder;
  const fs::path path = folder / "empty.txt";
  write_file(path, "");
  Exchange exchange;
  EXPECT_EQ(exchange.run(get("/file", {path}, "Range: bytes=0-\r\n")).bytes,
            file_reply("200 OK", "text/plain", 0, "", "inline; filename*=UTF-8''empty.txt", ""));
}

TEST(Download, LargeFileStreamsWhole) {
  TempFolder folder;
  const fs::path path = folder / "big.bin";
  std::string content;
  // Neighbouring bytes differ, so a byte lost or repeated where two blocks meet shows in the
  // comparison.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
  write_file(path, content);
  Exchange exchange;
  // The range starts six bytes before 65536 and runs to the end, 234470 bytes in all, so the body
  // takes the offset into account and is too long for one small block.
  const Reply reply = exchange.run(get("/download", {path}, "Range: bytes=65530-\r\n"));
  EXPECT_EQ(body_of(reply.bytes), content.substr(65530));
}

TEST(Download, ClientLeavingMidwayEndsTheRequest) {
  TempFolder folder;
  const fs::path path = folder / "huge.bin";
  // The file is 32 MiB, far more than the buffers of a connection normally hold, so the server
  // should still be sending when the client leaves.
  write_file(path, std::string(std::size_t{32} << 20, 'h'));
  LoopbackPair pair;
  RecordingNotices notices;
  RecordingImages images;
  // The socket is moved into the thread, which needs the lambda to be mutable. The notices and
  // images are only referenced, so the thread must be joined before they go out of scope.
  std::thread server([&, socket = std::move(pair.server)]() mutable {
    files_server::serve(std::move(socket), std::string("device-1"), notices, images);
  });
  ASSERT_TRUE(write_all(pair.client.get(), get("/download", {path})));
  char some[4096];
  // One received piece proves that the answer has begun, so the close below falls in the middle of
  // the body and not before the request was handled.
  EXPECT_GT(::recv(pair.client.get(), some, sizeof some, 0), 0);
  pair.client.reset();
  // The join returns only when serve does, so a server that kept waiting for the closed client
  // would hang the test here.
  server.join();
}

// A folder is an error on /file alone. On /download the same path is packed as a zip archive, as
// FolderAsZip shows.
TEST(Download, MissingFileAndFolder) {
  TempFolder folder;
  Exchange exchange;
  EXPECT_EQ(exchange.run(get("/file", {folder / "missing"})).bytes, text_reply("404 Not Found"));
  EXPECT_EQ(exchange.run(get("/file", {folder.path()})).bytes, text_reply("400 Bad Request"));
}

// A named pipe neither holds the thread nor passes for an empty file; a
// device such as /dev/zero is not an endless body: each is refused in words,
// inline and as a download.
TEST(Download, WhatIsNotARegularFileIsRefusedInWords) {
  TempFolder folder;
  const fs::path pipe = folder / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& path : {pipe, fs::path("/dev/zero"), fs::path("/dev/null")}) {
    for (const char* route : {"/file", "/download"}) {
      Exchange exchange;
      // The reply gives the path in its plain form, not as it was escaped in the request.
      EXPECT_EQ(exchange.run(get(route, {path})).bytes,
                text_reply("400 Bad Request", path.native() + " is not a regular file."))
          << route << " " << path;
    }
  }
}

// The entries of a zip archive: name to content ("/" names are folders).
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from bytes directly, so it must stay
  // alive until the archive is closed.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // Opening takes over the source only when it succeeds, so the source is freed here and not
    // after zip_close.
    zip_source_free(source);
    // A function that returns a value cannot use the ASSERT macros, so the failure is recorded and
    // an empty map returned, which then fails the caller's comparison too.
    ADD_FAILURE() << "not a zip archive";
    return entries;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t info;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &info);
    std::string content(info.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    // Folder entries and empty files have no content, so there is nothing to read for them.
    if (info.size > 0) zip_fread(file, content.data(), info.size);
    zip_fclose(file);
    // Each entry must carry the same fixed time, the start of 1980 in local time, which is the
    // earliest a zip entry can hold. The years count from 1900, hence 80, and the -1 lets mktime
    // work out daylight saving time. The files' own times therefore do not show in the archive.
    EXPECT_EQ(info.mtime, [] {
      std::tm earliest{};
      earliest.tm_year = 80;
      earliest.tm_mday = 1;
      earliest.tm_isdst = -1;
      return std::mktime(&earliest);
    }()) << info.name;
    // Entries that deflate does not shrink are stored as they are.
    if (info.size >= 1000) {
      // Only entries of 1000 bytes or more are held to this, such as the 5000 equal letters of
      // main.cpp, which deflate is sure to shrink.
      EXPECT_EQ(info.comp_method, ZIP_CM_DEFLATE) << info.name;
    }
    entries[info.name] = content;
  }
  zip_close(archive);
  return entries;
}

// Returns the header line without its line end. The header must be present: if it is not found,
// substr throws.
std::string zip_disposition_of(const std::string& reply) {
  const std::string head = head_of(reply);
  const std::size_t at = head.find("Content-Disposition: ");
  return head.substr(at, head.find("\r\n", at) - at);
}

TEST(Download, FolderAsZip) {
  TempFolder folder;
  const fs::path src = folder / "src";
  fs::create_directories(src / "empty");
  fs::create_directories(src / "lib");
  write_file(src / "main.cpp", std::string(5000, 'm'));
  write_file(src / "lib" / "a.txt", "alpha");
  write_file(src / "lib" / "\xFF.txt", "odd");
  Exchange exchange;
  const Reply reply = exchange.run(get("/download", {src}));
  const std::string body = body_of(reply.bytes);
  // The length given must be that of the finished archive. Unlike the reply for a single file,
  // this one has no Accept-Ranges line. The archive is named after the one folder selected.
  EXPECT_EQ(head_of(reply.bytes),
            "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                std::to_string(body.size()) +
                "\r\nContent-Disposition: attachment; filename*=UTF-8''src.zip\r\n" +
                std::string(shared) + "\r\n");
  // Names start with the selected folder's own name. A folder gets an entry only when it is empty:
  // src/empty/ is listed, while src/ and src/lib/ follow from the files in them. The byte that is
  // not UTF-8 is replaced in the name, and the content is kept.
  EXPECT_EQ(unzip(body), (std::map<std::string, std::string>{
                             {"src/empty/", ""},
                             {"src/lib/a.txt", "alpha"},
                             {"src/lib/\xEF\xBF\xBD.txt", "odd"},
                             {"src/main.cpp", std::string(5000, 'm')},
                         }));
}

// With more than one path there is no single name to use, so the archive is called download.zip.
// Each selected path goes in under its last component, without the folder they share.
TEST(Download, SelectionAsZip) {
  TempFolder folder;
  fs::create_directories(folder / "docs");
  write_file(folder / "docs" / "d.txt", "dee");
  write_file(folder / "one.txt", "1");
  Exchange exchange;
  const Reply reply = exchange.run(get("/download", {folder / "one.txt", folder / "docs"}));
  EXPECT_EQ(zip_disposition_of(reply.bytes),
            "Content-Disposition: attachment; filename*=UTF-8''download.zip");
  EXPECT_EQ(unzip(body_of(reply.bytes)),
            (std::map<std::string, std::string>{{"one.txt", "1"}, {"docs/d.txt", "dee"}}));
}

// Files removed while a folder is packed are left out and the archive is
// finished: one removed after the folder was listed but before the walk
// reached it, and one removed after the walk added it, before the archive
// was written.
TEST(Download, FilesThatVanishWhileTheFolderIsPackedAreLeftOut) {
  TempFolder folder;
  const fs::path src = folder / "src";
  fs::create_directories(src);
  write_file(src / "x.txt", "ex");
  write_file(src / "y.txt", "why");
  struct Case {
    std::string name;
    // Given the paths the walk reached so far: the one to remove now.
    std::function<std::optional<fs::path>(const std::vector<fs::path>&)> remove;
  } cases[] = {
      {"before the walk reached it",
       [&](const std::vector<fs::path>& seen) {
         // The order in which a folder yields its files is not fixed, so the first path seen
         // decides: the other one is removed, which the walk cannot have reached yet.
         return seen.size() == 1
                    ? std::optional(seen[0] == src / "x.txt" ? src / "y.txt" : src / "x.txt")
                    : std::nullopt;
       }},
      {"after the walk added it",
       [](const std::vector<fs::path>& seen) {
         // Once the second path comes up, the first has been added but the archive is not yet
         // written, so removing it tests the later stage.
         return seen.size() == 2 ? std::optional(seen[0]) : std::nullopt;
       }},
  };
  for (const auto& c : cases) {
    // The case before has removed one of the two files, so both are written again.
    write_file(src / "x.txt", "ex");
    write_file(src / "y.txt", "why");
    std::vector<fs::path> seen;
    std::optional<fs::path> removed;
    Exchange exchange;
    // Runs as the walk reaches each entry and removes one file at most. After that it only goes on
    // noting the paths.
    exchange.limits.before_entry = [&](const fs::path& path) {
      seen.push_back(path);
      if (removed) return;
      removed = c.remove(seen);
      if (removed) fs::remove(*removed);
    };
    const Reply reply = exchange.run(get("/download", {src}));
    // Without this a hook that was not called, or not often enough, would let the case pass with
    // nothing removed.
    ASSERT_TRUE(removed) << c.name;
    // Which file went depends on the order of the walk, so the expected name is worked out from
    // the one removed.
    const std::string kept = *removed == src / "x.txt" ? "y.txt" : "x.txt";
    EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << reply.bytes;
    EXPECT_EQ(unzip(body_of(reply.bytes)),
              (std::map<std::string, std::string>{{"src/" + kept, read_file(src / kept)}}))
        << c.name;
  }
}

// Both files would be stored as x.txt. They are not numbered as copies are: the download fails and
// the connection ends without a single byte, so the client sees no half archive and no status
// either.
TEST(Download, SameNameTwiceFailsWithoutAnswer) {
  TempFolder folder;
  fs::create_directories(folder / "a");
  fs::create_directories(folder / "b");
  write_file(folder / "a" / "x.txt", "a");
  write_file(folder / "b" / "x.txt", "b");
  Exchange exchange;
  const Reply reply =
      exchange.run(get("/download", {folder / "a" / "x.txt", folder / "b" / "x.txt"}));
  EXPECT_EQ(reply.bytes, "");
}

// A missing file asked for alone on /file gets a 404, while a selection that cannot be packed gets
// no answer at all.
TEST(Download, MissingSelectionFailsWithoutAnswer) {
  TempFolder folder;
  Exchange exchange;
  EXPECT_EQ(exchange.run(get("/download", {folder / "gone", folder / "gone2"})).bytes, "");
}

TEST(Download, LinksStayInsideTheSelection) {
  TempFolder folder;
  const fs::path top = folder / "top";
  fs::create_directories(top / "inner");
  write_file(top / "inner" / "f.txt", "f");
  write_file(folder / "outside.txt", "secret");
  fs::create_directory_symlink("..", top / "inner" / "loop");
  fs::create_symlink(top / "inner" / "f.txt", top / "link-to-f");
  fs::create_directory_symlink(top / "inner", top / "link-to-inner");
  fs::create_symlink(folder / "outside.txt", top / "escape");
  fs::create_symlink(folder / "nothing", top / "dangling");
  // The only entry of this folder is left out, so the folder counts as empty and gets an entry of
  // its own.
  fs::create_directories(top / "only-links");
  fs::create_symlink(folder / "outside.txt", top / "only-links" / "escape");
  Exchange exchange;
  const Reply reply = exchange.run(get("/download", {top}));
  EXPECT_EQ(unzip(body_of(reply.bytes)), (std::map<std::string, std::string>{
                                             {"top/inner/f.txt", "f"},
                                             {"top/link-to-f", "f"},
                                             {"top/link-to-inner/f.txt", "f"},
                                             {"top/only-links/", ""},
                                         }));
}

// The two files hold 10 bytes in 2 entries. A limit of 9 bytes or of 1 entry fails without an
// answer, while limits of exactly 10 and 2 pass, so both bounds include their value.
TEST(Download, ZipBounds) {
  TempFolder folder;
  const fs::path top = folder / "top";
  fs::create_directories(top);
  write_file(top / "a", "12345");
  write_file(top / "b", "12345");
  {
    Exchange exchange;
    exchange.limits.zip_content_limit = 9;
    EXPECT_EQ(exchange.run(get("/download", {top})).bytes, "");
  }
  {
    Exchange exchange;
    exchange.limits.zip_entry_limit = 1;
    EXPECT_EQ(exchange.run(get("/download", {top})).bytes, "");
  }
  {
    Exchange exchange;
    exchange.limits.zip_content_limit = 10;
    exchange.limits.zip_entry_limit = 2;
    // The archive is built beside top, so that anything left over would be counted below, where
    // top must be the one entry remaining.
    exchange.limits.temp_folder = folder.path();
    EXPECT_EQ(unzip(body_of(exchange.run(get("/download", {top})).bytes)).size(), 2u);
    // The build folder is gone once the archive is sent.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  }
  {
    Exchange exchange;
    std::string many = "GET /download?";
    // The loop includes the limit itself and so sends one value more than is allowed. This is
    // refused with a 400, unlike the bounds above, which end the connection without an answer.
    for (std::size_t i = 0; i <= files_server::path_value_limit; ++i) many += "p=a&";
    EXPECT_EQ(exchange.run(many + " HTTP/1.1\r\n\r\n").bytes, text_reply("400 Bad Request"));
  }
}

}  // namespace
}  // namespace files_server_test
