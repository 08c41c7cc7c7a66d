// Pasted images from a device to the desktop session's clipboard, through
// the file server's route and stand-ins for `xclip` and `wl-copy` on PATH
// that keep what they were given (and, like the real tools, leave a
// background process behind holding their standard error).
#include "host/pasted_images/clipboard.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "host/files_server/harness.hpp"
#include "host/files_server/limits.hpp"
#include "host/files_server/serve.hpp"
#include "host/pasted_images/decode.hpp"
#include "host/pasted_images/pasted_images.hpp"
#include "host/pasted_images/png_write.hpp"
#include "samples.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// WAYLAND_DISPLAY is the first member of Session and DISPLAY the second. Wayland wins when both
// are set, so xclip is chosen only when DISPLAY stands alone.
TEST(Clipboard, TheSessionChoosesTheTool) {
  using pasted_images::Session;
  const std::vector<std::string> wayland{"wl-copy", "--type", "image/png"};
  const std::vector<std::string> x11{"xclip",   "-selection", "clipboard",
                                     "-target", "image/png",  "-in"};
  EXPECT_EQ(*pasted_images::png_copy_command(Session{"wayland-0", std::nullopt}), wayland);
  EXPECT_EQ(*pasted_images::png_copy_command(Session{"wayland-0", ":0"}), wayland);
  EXPECT_EQ(*pasted_images::png_copy_command(Session{std::nullopt, ":0"}), x11);
  auto none = pasted_images::png_copy_command(Session{});
  // Checked before error() is called, which is meaningful only when there is no command.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "this computer has no desktop session to paste into (neither WAYLAND_DISPLAY nor "
            "DISPLAY is set)");
}

// A file that does not exist reads as an empty string, just like an empty one, so tests that must
// tell them apart ask fs::exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PasteRoute : public ::testing::Test {
 protected:
  PasteRoute() {
    fs::create_directories(bin_);
    // Each stand-in keeps the image and its arguments, then leaves a
    // background child behind that holds standard error open, as the real
    // tools do to serve the clipboard.
    for (const char* tool : {"xclip", "wl-copy"}) {
      const fs::path script = bin_ / tool;
      // Arguments and image are overwritten by each run, so they show the latest one, while the
      // child's process id is appended so that none is lost. The temporary stream closes at the
      // end of this statement, so the script is complete before it can be run.
      std::ofstream(script) << "#!/bin/sh\n"
                               "echo \"$0 $*\" > \""
                            << (dir_.path() / "args").string()
                            << "\"\n"
                               "cat > \""
                            << clipboard_.string()
                            << "\"\n"
                               "sleep 600 &\n"
                               "echo $! >> \""
                            << (dir_.path() / "lingering").string() << "\"\n";
      fs::permissions(script, fs::perms::owner_all);
    }
  }
  // Without this each sleep would outlive its test by up to ten minutes. If no tool ran, the list
  // reads as empty and nothing is killed.
  ~PasteRoute() override {
    std::istringstream pids(read_file(dir_.path() / "lingering"));
    for (pid_t pid = 0; pids >> pid;) ::kill(pid, SIGKILL);
  }

  // Sends one request over a loopback connection and returns everything the server answers. The
  // threads use the pair, the notices and the request by reference, so both are joined before this
  // returns.
  files_server_test::Reply post(const std::string& request) {
    files_server_test::LoopbackPair pair;
    files_server_test::RecordingNotices notices;
    // The lambda is mutable because it moves its captured socket on into serve.
    std::thread server([&, socket = std::move(pair.server)]() mutable {
      files_server::serve(std::move(socket), std::string("device-1"), notices, images_);
    });
    // Writing has its own thread so that the reply can be read meanwhile. With a body as large as
    // the limit, doing one after the other could leave both ends waiting on full buffers.
    std::thread writer([&] { files_server_test::write_all(pair.client.get(), request); });
    auto reply = files_server_test::read_to_end(pair.client.get());
    writer.join();
    server.join();
    return reply;
  }
  // The length is counted from the body, zero bytes included, so the two always agree. A request
  // that must announce a body it does not send is written out by hand.
  static std::string with_body(const std::string& body) {
    return "POST /clipboard/image HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  // Skips the nine characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives "200 OK". A shorter line
  // comes back whole, which keeps a broken reply visible in the failure.
  static std::string status_of(const files_server_test::Reply& reply) {
    const auto line = reply.bytes.substr(0, reply.bytes.find("\r\n"));
    return line.size() > 9 ? line.substr(9) : line;
  }

  test_support::TempDir dir_{"quorvane-clip"};
  fs::path bin_ = dir_.path() / "bin";
  fs::path clipboard_ = dir_.path() / "clipboard";
  ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
  ScopedEnv display_{"DISPLAY", ":7"};
  ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
  pasted_images::SessionClipboard images_;
};

TEST_F(PasteRoute, AJpegArrivesAsPngWithOpaqueAlpha) {
  const auto reply = post(with_body(paste_test::jpeg(1, 1, 10, 200, 30)));
  EXPECT_EQ(status_of(reply), "200 OK") << reply.bytes;
  EXPECT_EQ(read_file(dir_.path() / "args"),
            (bin_ / "xclip").string() + " -selection clipboard -target image/png -in\n");
  const std::string png = read_file(clipboard_);
  ASSERT_EQ(pasted_images::recognise(png), pasted_images::Format::png);
  auto picture = pasted_images::decode(png);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 1u);
  EXPECT_EQ(picture->height, 1u);
  // Byte 3 is the alpha of the only pixel; JPEG has none, so it must be filled in as opaque. The
  // cast matters where char is signed, as 0xff would otherwise compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(picture->rgba.at(3)), 255);
}

TEST_F(PasteRoute, AGifArrivesAsPngKeepingItsClearPixel) {
  const auto reply = post(with_body(paste_test::tiny_gif));
  EXPECT_EQ(status_of(reply), "200 OK") << reply.bytes;
  auto picture = pasted_images::decode(read_file(clipboard_));
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(pasted_images::recognise(read_file(clipboard_)), pasted_images::Format::png);
  // Two RGBA pixels, opaque red and then fully clear. The length is given because the text holds
  // zero bytes and would otherwise end after the first \xff.
  EXPECT_EQ(picture->rgba, std::string("\xff\x00\x00\xff\x00\x00\x00\x00", 8));
}

TEST_F(PasteRoute, OnWaylandWlCopyTakesIt) {
  // DISPLAY is still :7 from the fixture, so both are set and the route must prefer Wayland.
  ScopedEnv wayland{"WAYLAND_DISPLAY", "wayland-1"};
  const auto reply = post(with_body(paste_test::jpeg(2, 2, 0, 0, 0)));
  EXPECT_EQ(status_of(reply), "200 OK") << reply.bytes;
  EXPECT_EQ(read_file(dir_.path() / "args"), (bin_ / "wl-copy").string() + " --type image/png\n");
  EXPECT_EQ(pasted_images::recognise(read_file(clipboard_)), pasted_images::Format::png);
}

TEST_F(PasteRoute, ExactlyTheLimitIsTakenOneByteMoreIsNotRead) {
  // A valid picture padded to the limit: PNG readers stop at its end.
  auto png = pasted_images::encode_png(pasted_images::Picture{1, 1, std::string("\1\2\3\4", 4)});
  ASSERT_TRUE(png);
  std::string body = *png;
  // Zero bytes after the picture's end bring the body to exactly the limit.
  body.resize(files_server::paste_limit, '\0');
  EXPECT_EQ(status_of(post(with_body(body))), "200 OK");
  // The padding is gone, so the picture was decoded and encoded again, not passed through. The
  // check needs encode_png to give the same bytes for the same picture.
  EXPECT_EQ(read_file(clipboard_), *png) << "the same picture, written afresh";

  // Removed so that its absence below shows that the refused request reached no tool.
  fs::remove(clipboard_);
  // Only the head is sent: an answer at all shows the body was never waited for.
  const auto refused = post("POST /clipboard/image HTTP/1.1\r\nContent-Length: " +
                            std::to_string(files_server::paste_limit + 1) + "\r\n\r\n");
  EXPECT_EQ(status_of(refused), "413 Payload Too Large");
  EXPECT_FALSE(fs::exists(clipboard_));
}

TEST_F(PasteRoute, TextIsRefusedAndTheClipboardKept) {
  std::ofstream(clipboard_) << "what was there";
  EXPECT_EQ(status_of(post(with_body("just some text\n"))), "400 Bad Request");
  EXPECT_EQ(read_file(clipboard_), "what was there");
  // A damaged picture is refused the same way.
  EXPECT_EQ(status_of(post(with_body(paste_test::tiny_gif.substr(0, 44)))), "400 Bad Request");
  EXPECT_EQ(read_file(clipboard_), "what was there");
  EXPECT_FALSE(fs::exists(dir_.path() / "args")) << "no tool was started";
}

TEST_F(PasteRoute, NoSessionOrAFailingToolIsAServerError) {
  const std::string image = with_body(paste_test::jpeg(1, 1, 0, 0, 0));
  {
    // The fixture already unset WAYLAND_DISPLAY, so this leaves no session at all. The block ends
    // its effect before the next case, which needs DISPLAY again.
    ScopedEnv no_display{"DISPLAY", std::nullopt};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(status_of(post(image)), "500 Internal Server Error");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Quorvane could not put a pasted image on the clipboard: this computer has no "
              "desktop session to paste into (neither WAYLAND_DISPLAY nor DISPLAY is set)\n");
  }
  // Rewriting the existing file keeps its execute permission, so this version can be run without
  // setting it again.
  std::ofstream(bin_ / "xclip")
      << "#!/bin/sh\necho \"Error: Can't open display: :7\" >&2\nexit 1\n";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(status_of(post(image)), "500 Internal Server Error");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Quorvane could not put a pasted image on the clipboard: xclip failed: Error: Can't "
            "open display: :7\n");
  fs::permissions(bin_ / "xclip", fs::perms::none);
  fs::remove(bin_ / "xclip");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(status_of(post(image)), "500 Internal Server Error");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("xclip"), std::string::npos);
}

}  // namespace
