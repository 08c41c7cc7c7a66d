// Makes the runtime's records of watched sockets up front, side by side.
// The reactor keeps a record for every socket it watches and, once the
// socket closes, keeps the record for the next one: it never frees them.
// Made during a flood, each lands among the flood's short-lived memory and
// keeps its page from going back to the system after the flood is gone, a
// few MiB for some hundreds of connections. Made here, at start, the records
// a flood reuses sit together in a few pages of their own.
#pragma once

#include <cstddef>

namespace remote {

// As many sockets as a flood holds open at once before the host turns its
// newcomers away (waiting connections, terminal-socket seats), with room.
inline constexpr std::size_t socket_records_reserved = 1024;

// Opens up to `count` sockets on the runtime and closes them again; stops
// early, without harm, when the process runs out of descriptors. Returns
// how many were opened. Once, at start, before the listeners accept.
std::size_t reserve_socket_records(std::size_t count = socket_records_reserved);

}  // namespace remote
