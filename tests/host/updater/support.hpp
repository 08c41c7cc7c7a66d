// Test helpers shared by the updater's check and install tests: a host that
// records what the updater asks of it, a temporary folder, signed manifests
// and zip archives made on the spot.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "host/updater/manifest.hpp"
#include "host/updater/updater.hpp"
#include "support/temp_dir.hpp"
#include "test_signer.hpp"

namespace updater_test {

class RecordingHost : public updater::UpdaterHost {
 public:
  void emit_all(std::string_view event, const nlohmann::json& payload) override;
  base::Result<void> start_replacement(const std::filesystem::path& exe) override {
    std::lock_guard lock(mutex_);
    starts_.push_back(exe);
    if (!start_error_.empty()) return base::fail(start_error_);
    return {};
  }
  void fail_starts(std::string error) { start_error_ = std::move(error); }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::filesystem::path> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::filesystem::path> starts_;
  std::string start_error_;
};

// A fresh folder under the temporary directory, removed with everything in
// it at the end.
using TempFolder = test_support::TempDir;

// A manifest signed by `signer`.
updater::Manifest signed_manifest(const TestSigner& signer, std::string version,
                                  std::optional<std::uint64_t> build, std::string url,
                                  std::string sha256,
                                  std::optional<std::string> notes = std::nullopt);

// The SHA-256 of a file or of bytes, in lower-case hex.
std::string sha256_of_file(const std::filesystem::path& file);
std::string sha256_of(std::string_view bytes);

struct ZipEntry {
  enum class Kind { file, folder, link };
  std::string name;
  Kind kind = Kind::file;
  std::string bytes;                // a file's bytes or a link's target
  std::filesystem::path from_file;  // a file's bytes from this file instead
  mode_t mode = 0644;

  static ZipEntry file(std::string name, std::string bytes, mode_t mode = 0644) {
    return ZipEntry{std::move(name), Kind::file, std::move(bytes), {}, mode};
  }
  static ZipEntry copy_of(std::string name, std::filesystem::path from, mode_t mode) {
    return ZipEntry{std::move(name), Kind::file, {}, std::move(from), mode};
  }
  static ZipEntry folder(std::string name) {
    return ZipEntry{std::move(name), Kind::folder, {}, {}, 0755};
  }
  static ZipEntry link(std::string name, std::string target) {
    return ZipEntry{std::move(name), Kind::link, std::move(target), {}, 0777};
  }
};

// Writes a zip archive holding the entries, stored uncompressed, with Unix
// modes.
void make_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

}  // namespace updater_test
