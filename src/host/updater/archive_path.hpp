// Which names an update archive may carry. An archive comes from the network
// and is only trusted through its signed digest, so its entry names are
// still checked before anything is written: every entry must land inside the
// folder it is unpacked into, and every symbolic link must point inside the
// top folder that holds it. Pure functions over the names; no I/O.
#pragma once

#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace updater::archive_path {

// The longest entry name or link target taken, the system's own path limit.
inline constexpr std::size_t kMaxName = 4096;

// An entry name as a relative path: its parts joined with "/", without "."
// parts, empty parts or a trailing "/". Refused: an empty name (or one of
// only "/" and "."), an absolute name, a ".." part, a backslash (another
// system's separator), a NUL or a name longer than kMaxName.
base::Result<std::string> entry(std::string_view name);

// Whether a link at `link` (a name that `entry` gave) with the target `target`
// stays inside the link's top folder: the target is relative, not empty, at
// most kMaxName bytes, without NUL or backslash, and made of leading ".."
// parts (no more than the link's depth below its top folder) followed by
// plain names only. Refusing ".." after a name keeps a link that passes
// through another link from climbing out of it.
base::Result<void> link_target(std::string_view link, std::string_view target);

}  // namespace updater::archive_path
