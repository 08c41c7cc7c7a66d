// Whatever bytes come back from the kernel's socket lookup: the reader never
// crashes nor reads past them, and only a whole answer with its sequence
// names an owner.
#include <linux/netlink.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/remote/peer_owner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const remote::OwnerReply reply = remote::parse_owner_reply(bytes, 7);
  if (reply.kind != remote::OwnerReply::Kind::failed && size < sizeof(nlmsghdr)) std::abort();
  return 0;
}
