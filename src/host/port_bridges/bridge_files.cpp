// Writing `bridges.json` and reading `bridges-status.json` (see
// bridge_files.hpp).
#include "host/port_bridges/bridge_files.hpp"

#include "shared/codec/codec.hpp"

namespace port_bridges {
namespace {

// The return type is taken from File's own `bridges` member, so one body serves both views of the
// gate's report. A failed parse gives an empty list, which a caller cannot tell from a report that
// names no bridges.
template <class File>
auto read_view(std::string_view text) {
  auto file = codec::from_text<File>(text);
  if (!file) return decltype(File::bridges){};
  return std::move(file->bridges);
}

}  // namespace

std::string write_bridge_file(const BridgeFile& file) {
  return codec::to_text(file);
}

std::vector<NodeBridgeStatus> read_gate_statuses(std::string_view text) {
  return read_view<NodeBridgeStatusFile>(text);
}

std::vector<NodeActivity> read_gate_activity(std::string_view text) {
  return read_view<NodeActivityFile>(text);
}

}  // namespace port_bridges
