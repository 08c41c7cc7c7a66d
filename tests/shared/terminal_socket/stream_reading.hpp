// What a terminal_socket::StreamReader reads from a stream given in pieces:
// its lines and output frames in order, and whether it failed. The frame's
// tests and its fuzz target judge the reader by comparing readings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/terminal_socket/output_frame.hpp"

namespace terminal_socket::testing {

struct Reading {
  std::vector<std::variant<std::string, Output>> items;
  bool failed = false;
  bool operator==(const Reading&) const = default;
};

inline Reading read_pieces(const std::vector<std::string_view>& pieces, std::size_t max_line,
                           std::uint32_t max_frame) {
  Reading reading;
  StreamReader reader(max_line, max_frame);
  for (std::string_view piece : pieces) {
    while (!piece.empty() && reader.state() != StreamReader::State::failed) {
      piece.remove_prefix(reader.put(piece));
      if (reader.state() == StreamReader::State::line) {
        reading.items.emplace_back(std::string(reader.line()));
      } else if (reader.state() == StreamReader::State::output) {
        reading.items.emplace_back(reader.take_output());
      }
    }
  }
  reading.failed = reader.state() == StreamReader::State::failed;
  return reading;
}

}  // namespace terminal_socket::testing
