#include "cli/layout.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "shared/codec/codec.hpp"

namespace cli {

std::string cli_value_text(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return "-";
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    return text.empty() ? "-" : text;
  }
  return codec::to_text(*value);
}

std::string cli_value_text(const nlohmann::json& value) {
  return cli_value_text(&value);
}

std::string member_text(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return "-";
  auto found = object.find(key);
  return cli_value_text(found == object.end() ? nullptr : &*found);
}

namespace output {
namespace {

void pad(std::string& line, std::size_t from, std::size_t to) {
  if (to > from) line.append(to - from, ' ');
}

void end_line(std::string& out, std::string line) {
  const auto last = line.find_last_not_of(" \t\n\r\f\v");
  line.erase(last == std::string::npos ? 0 : last + 1);
  out += line;
  out += '\n';
}

}  // namespace

std::size_t char_count(std::string_view text) {
  // Every byte that does not continue a multi-byte sequence starts a
  // character.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  }));
}

std::string table(const std::vector<std::string>& headers,
                  const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i) widths[i] = char_count(headers[i]);
  for (const auto& row : rows) {
    if (row.size() > widths.size()) widths.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], char_count(row[i]));
    }
  }
  std::string out;
  auto line_of = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      line += cells[i];
      if (i + 1 < cells.size()) pad(line, char_count(cells[i]), widths[i] + 2);
    }
    end_line(out, std::move(line));
  };
  line_of(headers);
  for (const auto& row : rows) line_of(row);
  return out;
}

std::string pairs(const std::vector<std::pair<std::string, std::string>>& list) {
  std::size_t width = 0;
  for (const auto& [label, value] : list) width = std::max(width, char_count(label));
  std::string out;
  for (const auto& [label, value] : list) {
    out += label;
    pad(out, char_count(label), width);
    out += "  ";
    out += value;
    out += '\n';
  }
  return out;
}

}  // namespace output
}  // namespace cli
