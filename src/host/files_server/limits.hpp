// The bounds the file server puts on what a device sends it and on what it
// builds for one request. Tests shrink them; the host uses the defaults.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace files_server {

// Largest request head, the empty line included: far above any head a
// device sends, small enough to hold on a pool thread.
inline constexpr std::size_t head_limit = 16384;
// Most lines after the request line; a real head has a dozen.
inline constexpr std::size_t head_line_limit = 100;
// Most "p" values in one request; the files panel sends one per selected
// entry and a selection of thousands is not a download anyone means.
inline constexpr std::size_t path_value_limit = 1024;
// Largest pasted image body: a full-screen screenshot as PNG is well below.
inline constexpr std::uint64_t paste_limit = 33554432;
// Pieces in which files and bodies are copied.
inline constexpr std::size_t copy_buffer_size = 65536;

struct Limits {
  // The whole head must arrive within this time of the call: a head is a
  // few hundred bytes, so a client slower than this has stalled or means
  // to hold the thread.
  std::chrono::milliseconds head_time{30000};
  // Longest wait for the connection to take or give one more byte once the
  // head is in: a phone on a weak network pauses, but not for a minute.
  std::chrono::milliseconds idle_time{60000};
  // Largest upload: a phone's longest video fits; a bogus length cannot
  // promise the disk an unbounded write.
  std::uint64_t upload_limit = std::uint64_t{64} << 30;
  // Largest total of file bytes put into one zip, and most entries: the
  // archive is built whole in the temporary folder before a byte is sent,
  // so these keep one request from filling that folder or the memory the
  // entry table takes.
  std::uint64_t zip_content_limit = std::uint64_t{8} << 30;
  std::size_t zip_entry_limit = 100000;
  // Where zip archives are built; empty means the system's temporary folder.
  std::filesystem::path temp_folder;
  // Called with each entry of a folder before the zip walk looks at it: a
  // test's way to remove files while the walk runs. None in the host.
  std::function<void(const std::filesystem::path&)> before_entry;
};

}  // namespace files_server
