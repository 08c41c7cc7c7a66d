// The identity of one build: the compiled version text and a stamp of the
// executable file, so that two copies with one version but a different file
// (rebuilt, updated) still differ. The desktop application and the host
// compare theirs in the desktop-pipe handshake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "shared/codec/record.hpp"

namespace build_id {

// Whether one build is newer than another; undecided when nothing tells.
enum class Newer { newer, not_newer, undecided };

struct BuildId {
  std::string version;
  // "<mtime>-<size>", each the low 32 bits in 8 lowercase hex digits; "0-0"
  // when the executable could not be examined.
  std::string stamp;

  // The given version (the program's compiled one) and the stamp the
  // executable had at the first call in this process; every later call
  // answers that same stamp. Safe from any thread.
  static BuildId current(std::string_view version);

  // Same version and stamp: undecided. Else the numeric version parts
  // decide (a longer list wins a tie of its prefix); when those are equal,
  // the stamps' modification times do, and undecided when either does not
  // read or both are equal. The size is never compared.
  Newer newer_than(const BuildId& other) const;

  bool operator==(const BuildId&) const = default;
};

// The leading decimal parts of a version, split at ".", "-" and "+": 1.10.2
// gives 1, 10, 2; 2.0.0-beta.3 gives 2, 0, 0; release-1.2 gives none.
std::vector<std::uint64_t> version_parts(std::string_view version);

// The stamp of the file this process was started from; "0-0" on failure.
std::string read_image_stamp();

// The stamp of a file, following symbolic links; "0-0" on failure.
std::string stamp_of(const std::filesystem::path& file);

// A stamp from a modification time (seconds since the epoch; earlier counts
// as 0) and a size.
std::string format_stamp(std::int64_t modified_seconds, std::uint64_t size);

}  // namespace build_id

template <>
struct codec::Describe<build_id::BuildId> {
  using R = build_id::BuildId;
  static constexpr std::string_view name = "BuildId";
  static constexpr auto fields = codec::Fields{
      codec::field("version", &R::version),
      codec::field("stamp", &R::stamp),
  };
};
