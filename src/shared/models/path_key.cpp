#include "shared/models/path_key.hpp"

#include <algorithm>

#include "shared/models/text.hpp"

namespace models {

std::string path_key(std::string_view raw) {
  std::u32string key = models::text::decode_lossy(raw);
  std::replace(key.begin(), key.end(), U'/', U'\\');
  while (!key.empty() && key.back() == U'\\') key.pop_back();
  return models::text::encode_utf8(models::text::to_lower(key));
}

}  // namespace models
