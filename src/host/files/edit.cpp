/*
 * Renames an entry or makes a folder under a name that must be free. Both pass the name through
 * validate_name, build the target path from the trimmed result and test it with occupied. An
 * EEXIST from the operation itself, for a name taken after that test, is worded the same way.
 */
#include "host/files/edit.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "host/files/error_text.hpp"
#include "host/files/names.hpp"
#include "host/files/no_replace.hpp"
#include "host/files/path_parts.hpp"

namespace files {

namespace {

base::Error already_exists(const std::string& name) {
  return base::fail("\"" + detail::shown(name) + "\" already exists.");
}

}  // namespace

base::Result<void> rename_entry(const std::filesystem::path& path, std::string_view new_name) {
  auto name = validate_name(new_name);
  if (!name) return std::move(name).take_error();
  auto parent = detail::parent_of(path);
  if (!parent) return base::fail("Cannot rename the filesystem root.");
  const std::filesystem::path target = *parent / *name;
  // Renaming an entry to the name it already has ends here too, since the entry itself occupies
  // the target.
  if (detail::occupied(target)) return already_exists(*name);
  const int error = detail::rename_no_replace(path, target);
  if (error == EEXIST) return already_exists(*name);
  if (error != 0) return detail::with_cause("Could not rename " + detail::shown(path), error);
  return {};
}

base::Result<void> create_folder(const std::filesystem::path& folder, std::string_view name) {
  auto checked = validate_name(name);
  if (!checked) return std::move(checked).take_error();
  const std::filesystem::path target = folder / *checked;
  if (detail::occupied(target)) return already_exists(*checked);
  if (::mkdir(target.c_str(), 0777) != 0) {
    if (errno == EEXIST) return already_exists(*checked);
    const int error = errno;
    return detail::with_cause("Could not create folder: " + detail::shown(target), error);
  }
  return {};
}

}  // namespace files
