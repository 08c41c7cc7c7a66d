// The readers of the two reports a session's output makes about itself, a
// title (OSC 0 or OSC 2) and a working directory (OSC 7 or OSC 9;9), over
// the tokens of the one tokenizer of terminal output. Each keeps the body of
// the OSC it is in and hands it on raw once it ends; the parsers of
// output_parsers.hpp clean and judge it.
//
// The two end a body differently, and neither as a terminal does:
// - a title runs to BEL or ST; an ESC that begins anything else ends it
//   without a title;
// - a directory runs to the first BEL or ST, whatever comes before: an ESC
//   that begins another sequence, even another OSC, stays in its body.
// Both go on past CAN, SUB and C1 controls, which end a string for the
// tokenizer. Where a body goes on past the string the tokenizer read, the
// tokens that follow are taken whole into it.
//
// Sans-I/O; the tokens come in stream order, from one chunk or many.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/output_parsers/output_parsers.hpp"
#include "shared/vt_tokens/token.hpp"

namespace output_parsers {

class TitleReader {
 public:
  // Reads one token; a title body it ends (the text after "0;" or "2;") goes
  // to `bodies`.
  void take(const vt_tokens::Token& token, std::vector<std::string>& bodies);
  // Between OSC sequences that may be titles.
  bool outside() const { return state_ == State::outside; }

 private:
  enum class State : std::uint8_t {
    outside,    // not in an OSC, or in one that is no title
    head,       // in an OSC whose first two bytes are not all here yet
    body,       // in a title, inside the tokenizer's OSC string
    continued,  // in a title the tokenizer ended at a CAN, SUB or C1
  };
  void open(const vt_tokens::Token& token);
  void add(std::string_view bytes);

  State state_ = State::outside;
  std::string body_;  // from the OSC's first byte
};

class DirectoryReader {
 public:
  // Reads one token; an OSC body it ends that may name a directory (begins
  // "7;" or "9;9;", or is too short to tell) goes to `bodies`.
  void take(const vt_tokens::Token& token, std::vector<std::string>& bodies);
  // Between OSC sequences.
  bool outside() const { return state_ == State::outside; }

 private:
  enum class State : std::uint8_t {
    outside,    // not in an OSC
    body,       // in an OSC, inside the tokenizer's OSC string
    continued,  // in an OSC the tokenizer ended before its BEL or ST
  };
  void add(std::string_view bytes);
  void finish(std::vector<std::string>& bodies);

  State state_ = State::outside;
  // The body may name a directory, so its bytes are kept.
  bool kept_ = true;
  // The string the tokenizer is in while the body goes on past its own.
  vt_tokens::StringKind inner_ = vt_tokens::StringKind::none;
  std::string body_;
};

// The bodies `Reader` hands on for a whole text. Only OSC sequences matter to
// either reader, and every ESC begins a token afresh, so the tokenizer reads
// from each "ESC ]" until the reader is outside again; what lies between is
// passed over.
std::vector<std::string> title_bodies(std::string_view text);
std::vector<std::string> directory_bodies(std::string_view text);

// Both in one reading, each list as the function of its reader answers it.
struct ReportBodies {
  std::vector<std::string> titles;
  std::vector<std::string> directories;
};
ReportBodies report_bodies(std::string_view text);

// The parsers' judgement of the bodies their readers handed on.
std::vector<std::string> titles_of(const std::vector<std::string>& bodies);
std::vector<std::string> directories_of(const std::vector<std::string>& bodies,
                                        HostNameReader host_name);

}  // namespace output_parsers
