// The argument records of the session operations, read by key or by
// position in the order of their fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/codec/record.hpp"

namespace desktop_ops::sessions {

struct SessionId {
  std::string session_id;
};
// Without a shell id the field is empty, which differs from an empty string. In an array the shell
// still holds the second place, so cols is the third element and not the second.
struct Create {
  std::string project_id;
  std::optional<std::string> shell_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct Rename {
  std::string session_id;
  std::string title;
};
struct Reorder {
  std::string project_id;
  std::vector<std::string> session_ids;
};
// The size and the paste flag are optional so that "not given" stays distinct from 0 and from
// false. Cols and rows are separate optionals, so a record can carry one without the other, and
// code that needs a size has to test both.
struct Write {
  std::string session_id;
  std::string data;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
  std::optional<bool> paste;
};
// Unlike Write, the size is the point of this record, so cols and rows are plain numbers. As
// 16-bit values they hold at most 65535.
struct Resize {
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool claim = false;
};
// An offset of 0 is a given offset and differs from none, hence the optional. It has 64 bits and
// so can go past 4294967295, where a 32-bit count would wrap. The offset and the stream are
// separate optionals, and the record does not enforce that they come together.
struct Attach {
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool claim = false;
  std::optional<std::uint64_t> from_offset;
  std::optional<std::string> from_stream;
  // The lines the pane keeps above its screen: a whole replay leaves out
  // what would only scroll past them.
  std::optional<std::uint32_t> scrollback;
};
// Only the session may be left out; the shell is a plain string. The optional field comes first,
// so in an array the shell is the second element.
struct SelectShell {
  std::optional<std::string> session_id;
  std::string shell_id;
};
// Differs from SessionId only in that it can say "no session".
struct Active {
  std::optional<std::string> session_id;
};
struct Paths {
  std::vector<std::string> paths;
};
struct Message {
  std::string message;
};
struct AtPath {
  std::string path;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

}  // namespace desktop_ops::sessions

// The described name is passed as text of its own, so a type can be renamed without changing it.
// The type is written with its full namespace, which keeps SessionId here apart from the host
// operations' record of the same name. Undefining the macro at the end lets one source include
// this header and the project records.
#define QUORVANE_RECORD(R, text, ...)                          \
  template <>                                                  \
  struct codec::Describe<desktop_ops::sessions::R> {           \
    using T = desktop_ops::sessions::R;                        \
    static constexpr std::string_view name = text;             \
    static constexpr auto fields = codec::Fields{__VA_ARGS__}; \
  }

QUORVANE_RECORD(SessionId, "SessionId", codec::field("sessionId", &T::session_id));
QUORVANE_RECORD(Create, "Create", codec::field("projectId", &T::project_id),
                codec::field("shellId", &T::shell_id), codec::field("cols", &T::cols),
                codec::field("rows", &T::rows));
QUORVANE_RECORD(Rename, "Rename", codec::field("sessionId", &T::session_id),
                codec::field("title", &T::title));
QUORVANE_RECORD(Reorder, "Reorder", codec::field("projectId", &T::project_id),
                codec::field("sessionIds", &T::session_ids));
// New fields belong at the end: an array is read by this order, so one put in the middle would
// shift the meaning of the elements after it.
QUORVANE_RECORD(Write, "Write", codec::field("sessionId", &T::session_id),
                codec::field("data", &T::data), codec::field("cols", &T::cols),
                codec::field("rows", &T::rows), codec::field("paste", &T::paste));
QUORVANE_RECORD(Resize, "Resize", codec::field("sessionId", &T::session_id),
                codec::field("cols", &T::cols), codec::field("rows", &T::rows),
                codec::field("claim", &T::claim));
// As an array, ["s1", 120, 40, false, 5000, "a", 1000] reads as 120 columns, 40 rows, no claim,
// offset 5000, stream "a" and 1000 lines of scrollback.
QUORVANE_RECORD(Attach, "Attach", codec::field("sessionId", &T::session_id),
                codec::field("cols", &T::cols), codec::field("rows", &T::rows),
                codec::field("claim", &T::claim), codec::field("fromOffset", &T::from_offset),
                codec::field("fromStream", &T::from_stream),
                codec::field("scrollback", &T::scrollback));
QUORVANE_RECORD(SelectShell, "SelectShell", codec::field("sessionId", &T::session_id),
                codec::field("shellId", &T::shell_id));
QUORVANE_RECORD(Active, "Active", codec::field("sessionId", &T::session_id));
QUORVANE_RECORD(Paths, "Paths", codec::field("paths", &T::paths));
QUORVANE_RECORD(Message, "Message", codec::field("message", &T::message));
// The same fields in the same order as the project operations' Folder, but a type of its own, so
// either can change alone.
QUORVANE_RECORD(AtPath, "AtPath", codec::field("path", &T::path), codec::field("cols", &T::cols),
                codec::field("rows", &T::rows));

#undef QUORVANE_RECORD
