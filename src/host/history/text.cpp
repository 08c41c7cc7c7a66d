/*
 * Appends to and trims the text, erasing the stepped-over front only before an append would
 * outgrow the capacity or once nothing live remains.
 */
#include "host/history/text.hpp"

#include <algorithm>

namespace history {

Text& Text::append(std::string_view more) {
  if (front_ > 0 && bytes_.size() + more.size() > bytes_.capacity()) {
    bytes_.erase(0, front_);
    front_ = 0;
  }
  bytes_.append(more);
  return *this;
}

void Text::erase_front(std::size_t n) {
  front_ += std::min(n, size());
  if (front_ == bytes_.size()) {
    bytes_.clear();
    front_ = 0;
  }
}

}  // namespace history
