// Interface addresses written as text, for the connectivity tables.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "host/connectivity/addresses.hpp"

namespace test_support {

// Turns text into an InterfaceAddress: a colon selects AF_INET6, its absence AF_INET, and
// inet_pton fills in the bytes in network order. Text that does not parse records a test failure,
// yet an address is still returned.
inline connectivity::InterfaceAddress address(std::string interface, unsigned flags,
                                              const std::string& text) {
  connectivity::InterfaceAddress a{.interface = std::move(interface), .flags = flags};
  a.family = text.find(':') == std::string::npos ? AF_INET : AF_INET6;
  EXPECT_EQ(::inet_pton(a.family, text.c_str(), a.bytes.data()), 1) << text;
  return a;
}

}  // namespace test_support
