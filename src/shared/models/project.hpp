// A project: a folder the user works in. Persistent projects are saved in the
// state file; temporary ones exist while a session's working directory leads
// to a folder no persistent project covers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/codec/record.hpp"

namespace models {

struct Project {
  std::string id;
  std::string name;
  std::string path;
  bool persistent = false;
  std::optional<std::string> created_at;  // RFC 3339, UTC
  bool path_missing = false;              // the folder no longer exists

  bool operator==(const Project&) const = default;
};

// Whether the project covers the folder: a persistent project covers its own
// folder and everything below it, a temporary one only its own folder. Paths
// are compared by models::path_key: byte for byte, trailing separators left
// out.
bool covers_path(const Project& project, std::string_view path);

}  // namespace models

template <>
struct codec::Describe<models::Project> {
  using R = models::Project;
  static constexpr std::string_view name = "Project";
  static constexpr auto fields = codec::Fields{
      codec::field("id", &R::id),
      codec::field("name", &R::name),
      codec::field("path", &R::path),
      codec::field("persistent", &R::persistent),
      codec::field("createdAt", &R::created_at),
      codec::field("pathMissing", &R::path_missing).or_default().skip_if(codec::is_false),
  };
};
