#include "shared/models/project.hpp"

#include "shared/models/path_key.hpp"

namespace models {

bool covers_path(const Project& project, std::string_view path) {
  std::string p = models::path_key(project.path);
  std::string k = models::path_key(path);
  if (k == p) return true;
  if (!project.persistent) return false;
  // Below the folder: the key goes on with a separator right after it, so a
  // sibling whose name merely begins with the same letters does not count.
  return k.size() > p.size() && k.compare(0, p.size(), p) == 0 && k[p.size()] == '/';
}

}  // namespace models
