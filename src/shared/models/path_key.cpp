/*
 * Shortens a view from its end, then copies what remains once.
 */
#include "shared/models/path_key.hpp"

namespace models {

std::string path_key(std::string_view raw) {
  while (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  return std::string(raw);
}

}  // namespace models
