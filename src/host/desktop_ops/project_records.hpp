// The argument records of the project operations; every field is required.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/codec/record.hpp"

namespace desktop_ops::projects {

struct ProjectId {
  std::string project_id;
};
struct Rename {
  std::string project_id;
  std::string name;
};
struct Persistent {
  std::string project_id;
  bool persistent = false;
};
struct Order {
  std::vector<std::string> project_ids;
};
// The size is that of the first session, which create_project_at starts only when the project has
// none yet.
struct Folder {
  std::string path;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct Open {
  std::string project_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

}  // namespace desktop_ops::projects

// Used outside the namespace, as a specialization of codec::Describe has to be. T stands for the
// record inside the field lists, and #R makes the type's name the described name, so renaming a
// type changes that name too. The macro is undefined at the end because the session records define
// one of the same name with other parameters.
#define QUORVANE_RECORD(R, ...)                                \
  template <>                                                  \
  struct codec::Describe<desktop_ops::projects::R> {           \
    using T = desktop_ops::projects::R;                        \
    static constexpr std::string_view name = #R;               \
    static constexpr auto fields = codec::Fields{__VA_ARGS__}; \
  }

QUORVANE_RECORD(ProjectId, codec::field("projectId", &T::project_id));
QUORVANE_RECORD(Rename, codec::field("projectId", &T::project_id), codec::field("name", &T::name));
QUORVANE_RECORD(Persistent, codec::field("projectId", &T::project_id),
                codec::field("persistent", &T::persistent));
QUORVANE_RECORD(Order, codec::field("projectIds", &T::project_ids));
// The order here decides how an array is read: ["/srv/app", 80, 24] gives the path, 80 columns and
// 24 rows. Swapping cols and rows would still compile and silently turn the size round.
QUORVANE_RECORD(Folder, codec::field("path", &T::path), codec::field("cols", &T::cols),
                codec::field("rows", &T::rows));
QUORVANE_RECORD(Open, codec::field("projectId", &T::project_id), codec::field("cols", &T::cols),
                codec::field("rows", &T::rows));

#undef QUORVANE_RECORD
