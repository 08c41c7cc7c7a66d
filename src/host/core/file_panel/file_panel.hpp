// The files panel's operations on project folders: list, copy, move, rename,
// trash and make folders. Each change answers a fresh listing of the folder
// the caller names. They touch no state of `Core` and take no lock; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shared/base/result.hpp"
#include "shared/models/files.hpp"

namespace core::file_panel {

class FilePanel {
 public:
  // The folder's entries; none given (or blank): the home folder's.
  base::Result<models::FileListing> list_files(const std::optional<std::string>& folder);
  base::Result<models::DirectoryListing> list_directories(const std::optional<std::string>& folder);
  base::Result<models::FileListing> copy_files(const std::vector<std::string>& sources,
                                               const std::string& target,
                                               const std::string& list_folder);
  base::Result<models::FileListing> move_files(const std::vector<std::string>& sources,
                                               const std::string& target,
                                               const std::string& list_folder);
  base::Result<models::FileListing> rename_file(const std::string& path,
                                                const std::string& new_name,
                                                const std::string& list_folder);
  // Moves the entries to the Trash.
  base::Result<models::FileListing> delete_files(const std::vector<std::string>& paths,
                                                 const std::string& list_folder);
  base::Result<models::FileListing> create_folder_in(const std::string& folder,
                                                     const std::string& name);
};

}  // namespace core::file_panel
