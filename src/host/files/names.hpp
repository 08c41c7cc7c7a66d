// Names of new entries: the check a name from a client must pass, the free
// name an entry takes in a folder that already holds its name, and where an
// upload is written. Names from clients are outside input; none of these
// functions touches anything but the folder it is asked about. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "shared/base/result.hpp"

namespace files {

// The name without white space at either end. Errors: "Name cannot be
// empty."; "Name cannot contain a path separator." for a "/" or "\" anywhere
// or a name that is exactly "." or ".."; "Name cannot contain a NUL
// character." since no file name can hold one and the system would read the
// name only up to it.
base::Result<std::string> validate_name(std::string_view name);

// `name` itself when it is not taken, else the first free one of
// "stem (2).ext", "stem (3).ext", ... The extension starts at the last dot
// unless that dot begins the name (".bashrc (2)", "a.tar (2).gz").
std::string unique_name(const std::set<std::string>& taken, std::string_view name);

// The path an upload named `name` is written to in `folder`: the checked
// name, numbered when the folder already holds it. Errors: those of
// validate_name, then "That upload destination is not a folder.".
base::Result<std::filesystem::path> upload_destination(const std::filesystem::path& folder,
                                                       std::string_view name);

namespace detail {

// The n-th candidate of unique_name: `name` for n < 2, else the numbered form.
std::string numbered_name(std::string_view name, std::uint64_t n);

}  // namespace detail

}  // namespace files
