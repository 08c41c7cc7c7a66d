// The output record every command writes through: standard output and
// standard error, each locked for the whole run of a command, with the one
// fact about the terminal that commands need (whether output goes to one).
//
// Only the thread that made the record writes through it. Another thread
// that writes to the same streams through stdio waits until the record is
// gone, so threads a command starts write through the record's owner or to
// the descriptor directly.
#pragma once

#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace cli {

class CliOutput {
 public:
  // Locks both streams until the record is destroyed. `terminal`: whether
  // `out` is a terminal, decided once by the caller.
  CliOutput(std::FILE* out, std::FILE* err, bool terminal);
  ~CliOutput();
  CliOutput(const CliOutput&) = delete;
  CliOutput& operator=(const CliOutput&) = delete;

  // The pair command's countdown runs only for a person watching.
  bool interactive() const { return terminal_; }
  // The QR code is drawn in colour only on a terminal.
  bool colour() const { return terminal_; }

  // The text as it stands, then a flush. Write errors are ignored: there is
  // nobody left to tell.
  void write(std::string_view text);
  // "quorvane: " + message + newline, on standard error.
  void error_line(std::string_view message);
  // The text as it stands on standard error, then a flush.
  void write_error(std::string_view text);
  // Compact JSON on one line, then a newline; object keys in ascending
  // byte order.
  void print_json(const nlohmann::json& value);

 private:
  std::FILE* out_;
  std::FILE* err_;
  bool terminal_;
};

}  // namespace cli
