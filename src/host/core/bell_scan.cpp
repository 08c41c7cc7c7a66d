#include "host/core/bell_scan.hpp"

namespace core {

bool BellScan::scan(std::string_view chunk) {
  bool rang = false;
  tokens.read(chunk, [&](const vt_tokens::Token& token) { rang = rang || rings(token); });
  return rang;
}

}  // namespace core
