// Whether a chunk of a session's output rings the terminal bell: a BEL that
// the tokenizer of terminal output hands on as a control of its own. A BEL
// that ends an OSC string (a title, a notice) or sits inside a DCS, SOS, PM
// or APC string belongs to that string and rings nothing. The tokenizer
// carries a sequence cut by the chunking, so it is still read as one.
//
// Sans-I/O; one per session, touched under "desktop state".
#pragma once

#include <string_view>

#include "shared/vt_tokens/tokenizer.hpp"

namespace core {

struct BellScan {
  // The output handler reads each chunk once and asks this of every token.
  static bool rings(const vt_tokens::Token& token) {
    return token.kind == vt_tokens::Kind::control && token.code == 0x07;
  }

  // Reads the chunk with `tokens`; true when at least one bell rang in it.
  bool scan(std::string_view chunk);

  // Where the session's output stands between chunks.
  vt_tokens::Tokenizer tokens;
};

}  // namespace core
