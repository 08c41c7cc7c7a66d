// The shared test helpers.
#include "support.hpp"

#include <openssl/evp.h>
#include <stdlib.h>
#include <zip.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace updater_test {

// Makes the inputs and expected values the updater tests work with: signed manifests, lower-case
// hex digests and zip archives on disk, and keeps a record of emitted events. Both digest
// functions finish in the same hex helper, so their results compare directly as strings. Archive
// building throws std::runtime_error when a libzip step it checks fails, after discarding any open
// archive. Events are stored as the name, a space and compact JSON, under the mutex that the
// reader of the list also takes.
void RecordingHost::emit_all(std::string_view event, const nlohmann::json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::string(event) + " " + payload.dump());
}

updater::Manifest signed_manifest(const TestSigner& signer, std::string version,
                                  std::optional<std::uint64_t> build, std::string url,
                                  std::string sha256, std::optional<std::string> notes) {
  updater::Manifest manifest;
  manifest.version = std::move(version);
  manifest.build = build;
  manifest.url = std::move(url);
  manifest.sha256 = std::move(sha256);
  manifest.notes = std::move(notes);
  // Signed last, because the signed text is taken from the manifest as filled in so far; a field
  // changed after this would no longer match the signature.
  manifest.signature = signer.sign(updater::manifest::signed_text(manifest));
  return manifest;
}

namespace {

std::string hex(const unsigned char* bytes, unsigned size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // High half first and two digits per byte, so 0x0a gives "0a" and a 32-byte digest is 64
  // characters.
  for (unsigned i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace

std::string sha256_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return hex(digest, size);
}

std::string sha256_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail state, but gcount still tells how
    // many bytes arrived; they are hashed before the loop ends.
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  return hex(digest, size);
}

void make_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("zip_open");
  for (const ZipEntry& entry : entries) {
    zip_int64_t index = -1;
    zip_uint32_t type = S_IFREG;
    if (entry.kind == ZipEntry::Kind::folder) {
      index = zip_dir_add(zip, entry.name.c_str(), ZIP_FL_ENC_RAW);
      type = S_IFDIR;
    } else {
      // With a last argument of 0 libzip borrows the buffer and reads it only in zip_close, so the
      // entries must stay alive until then.
      zip_source_t* source = entry.from_file.empty()
                                 ? zip_source_buffer(zip, entry.bytes.data(), entry.bytes.size(), 0)
                                 : zip_source_file(zip, entry.from_file.c_str(), 0, 0);
      if (source == nullptr) {
        zip_discard(zip);
        throw std::runtime_error("zip source");
      }
      index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
      // The archive owns the source only once the add succeeds.
      if (index < 0) zip_source_free(source);
      if (entry.kind == ZipEntry::Kind::link) type = S_IFLNK;
    }
    if (index < 0) {
      std::string text = zip_strerror(zip);
      zip_discard(zip);
      throw std::runtime_error("zip add: " + text);
    }
    auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(zip, at, ZIP_CM_STORE, 0);
    // The Unix mode sits in the upper 16 bits: a regular file with 0644 is 0100644, or 0x81A4,
    // stored as 0x81A40000. A link is a file entry whose bytes are its target; only these type
    // bits tell them apart.
    zip_file_set_external_attributes(zip, at, 0, ZIP_OPSYS_UNIX, (type | entry.mode) << 16);
  }
  if (zip_close(zip) != 0) {
    // Copied out first, since the text belongs to the archive that the discard frees.
    std::string text = zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error("zip_close: " + text);
  }
}

}  // namespace updater_test
