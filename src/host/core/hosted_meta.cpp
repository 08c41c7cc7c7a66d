#include "host/core/hosted_meta.hpp"

namespace core {

std::string HostedMeta::encode() const {
  std::string text = codec::to_text(*this);
  // A meta over the limit would be refused by the keeper; an empty one is
  // what an unwritable meta becomes.
  if (text.size() > hosted_meta_limit) return {};
  return text;
}

base::Result<HostedMeta> HostedMeta::parse(std::string_view text) {
  return codec::from_text<HostedMeta>(text);
}

}  // namespace core
