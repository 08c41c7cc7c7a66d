#include "host/output_parsers/report_readers.hpp"

#include "host/output_parsers/osc_start.hpp"
#include "host/output_parsers/output_parsers.hpp"
#include "shared/vt_tokens/tokenizer.hpp"

namespace output_parsers {

namespace {

using vt_tokens::Kind;
using vt_tokens::StringKind;
using vt_tokens::Terminator;
using vt_tokens::Token;

constexpr char bel_byte = 0x07;

bool is_bel(const Token& token) {
  return token.kind == Kind::control && token.code == static_cast<unsigned char>(bel_byte);
}

bool is_string_terminator(const Token& token) {
  return token.kind == Kind::escape && !token.malformed && token.code == '\\' &&
         token.intermediates.empty();
}

bool opens_osc(const Token& token) {
  return token.kind == Kind::string_begin && token.string == StringKind::osc;
}

// Calls `take(token)` for the tokens of every OSC in `text` and of what
// follows it until `outside()` holds again; what lies between is passed over.
template <class Take, class Outside>
void read_oscs(std::string_view text, Take take, Outside outside) {
  vt_tokens::Tokenizer tokens;
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = find_osc_start(text, at);
    if (start == std::string_view::npos) break;
    tokens.reset();
    tokens.feed(text.substr(start));
    bool done = false;
    for (Token token; tokens.next(token);) {
      take(token);
      // An ESC that cut an OSC short begins the next token: read on to it.
      const bool cut = token.kind == Kind::string_end && token.terminator == Terminator::escape;
      if (outside() && !cut) {
        at = start + token.end;
        done = true;
        break;
      }
    }
    if (!done) break;
  }
}

template <class Reader>
std::vector<std::string> bodies_of(std::string_view text) {
  std::vector<std::string> bodies;
  Reader reader;
  read_oscs(
      text, [&](const Token& token) { reader.take(token, bodies); },
      [&] { return reader.outside(); });
  return bodies;
}

}  // namespace

std::vector<std::string> title_bodies(std::string_view text) {
  return bodies_of<TitleReader>(text);
}

std::vector<std::string> directory_bodies(std::string_view text) {
  return bodies_of<DirectoryReader>(text);
}

// Each reader opens only at an OSC's first token, and every "ESC ]" begins
// one wherever the tokenizer stands: the reader outside while the other reads
// on sees the same OSCs as one that skipped to them.
ReportBodies report_bodies(std::string_view text) {
  ReportBodies bodies;
  TitleReader titles;
  DirectoryReader directories;
  read_oscs(
      text,
      [&](const Token& token) {
        titles.take(token, bodies.titles);
        directories.take(token, bodies.directories);
      },
      [&] { return titles.outside() && directories.outside(); });
  return bodies;
}

void TitleReader::open(const Token& token) {
  if (!opens_osc(token)) return;
  state_ = State::head;
  body_.clear();
}

void TitleReader::add(std::string_view bytes) {
  if (body_.size() + bytes.size() > report_body_limit) {
    state_ = State::outside;
    return;
  }
  body_.append(bytes);
  if (state_ != State::head || body_.size() < 2) return;
  const bool title = (body_[0] == '0' || body_[0] == '2') && body_[1] == ';';
  state_ = title ? State::body : State::outside;
}

void TitleReader::take(const Token& token, std::vector<std::string>& bodies) {
  switch (state_) {
    case State::outside:
      open(token);
      return;
    case State::head:
    case State::body:
      if (token.kind == Kind::string_piece) {
        add(token.raw);
        return;
      }
      if (token.kind != Kind::string_end) return;
      if (state_ == State::body &&
          (token.terminator == Terminator::bel || token.terminator == Terminator::st)) {
        bodies.push_back(body_.substr(2));
        state_ = State::outside;
      } else if (state_ == State::body &&
                 (token.terminator == Terminator::cancel || token.terminator == Terminator::c1)) {
        // The CAN, SUB or C1 control follows as a token of its own.
        state_ = State::continued;
      } else {
        // An ESC that begins something else, or a head that cannot be a
        // title's.
        state_ = State::outside;
      }
      return;
    case State::continued:
      if (token.kind == Kind::text || token.kind == Kind::c1 ||
          (token.kind == Kind::control && !is_bel(token))) {
        add(token.raw);
        return;
      }
      if (is_bel(token) || is_string_terminator(token)) {
        bodies.push_back(body_.substr(2));
        state_ = State::outside;
        return;
      }
      state_ = State::outside;
      open(token);
      return;
  }
}

void DirectoryReader::add(std::string_view bytes) {
  if (!kept_) return;
  if (body_.size() + bytes.size() > report_body_limit) {
    kept_ = false;
    body_.clear();
    return;
  }
  body_.append(bytes);
  // Only "7;" and "9;9;" name a directory: any other body is followed to
  // its end without its bytes.
  const std::string_view head = std::string_view(body_).substr(0, 4);
  kept_ = std::string_view("7;").starts_with(head.substr(0, 2)) ||
          std::string_view("9;9;").starts_with(head);
  if (!kept_) body_.clear();
}

void DirectoryReader::finish(std::vector<std::string>& bodies) {
  if (kept_) bodies.push_back(std::move(body_));
  body_.clear();
  state_ = State::outside;
  inner_ = StringKind::none;
}

void DirectoryReader::take(const Token& token, std::vector<std::string>& bodies) {
  switch (state_) {
    case State::outside:
      if (!opens_osc(token)) return;
      state_ = State::body;
      kept_ = true;
      body_.clear();
      return;
    case State::body:
      if (token.kind == Kind::string_piece) {
        add(token.raw);
      } else if (token.kind == Kind::string_end) {
        if (token.terminator == Terminator::bel || token.terminator == Terminator::st) {
          finish(bodies);
        } else {
          // What ended the string for the tokenizer (an ESC that begins
          // another sequence, a CAN, SUB or C1) comes in the next tokens.
          state_ = State::continued;
        }
      }
      return;
    case State::continued:
      break;
  }
  // Past the string the tokenizer read, every token is body up to the first
  // BEL or ST, wherever that stands.
  if (!token.whole()) kept_ = false;
  switch (token.kind) {
    case Kind::control:
      if (is_bel(token)) {
        finish(bodies);
        return;
      }
      break;
    case Kind::escape:
      if (is_string_terminator(token)) {
        finish(bodies);
        return;
      }
      break;
    case Kind::string_begin:
      inner_ = token.string;
      break;
    case Kind::string_piece:
      // A BEL is body text of a DCS, SOS, PM or APC string, but ends this.
      if (inner_ != StringKind::osc) {
        if (const std::size_t at = token.raw.find(bel_byte); at != std::string_view::npos) {
          add(token.raw.substr(0, at));
          finish(bodies);
          return;
        }
      }
      break;
    case Kind::string_end:
      inner_ = StringKind::none;
      if (token.terminator == Terminator::bel || token.terminator == Terminator::st) {
        finish(bodies);
      }
      // Otherwise what ended the inner string comes in the next tokens.
      return;
    default:
      break;
  }
  add(token.raw);
}

}  // namespace output_parsers
