#include "host/replay_compact/classify.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace replay_compact::classify {

namespace {

constexpr std::size_t max_params = 32;
constexpr std::size_t max_subs = 32;

// One SGR parameter: its value, how many colon-separated values it holds
// (itself included) and the second of them, the colour selector of 38/48/58.
struct Param {
  std::uint32_t value;
  std::uint32_t selector;
  std::size_t values;
};
// Left without initialisers so that a list of them costs nothing until a
// parameter is met.
constexpr Param fresh_param{0, 0, 1};

// The groups of the plain parameters (not 38, 48 or 58), by ranges.
struct GroupRow {
  std::uint16_t first;
  std::uint16_t last;
  std::uint32_t group;
};
constexpr GroupRow group_rows[] = {
    {0, 0, all_attributes},
    {1, 1, 64},
    {2, 2, 128},
    {22, 22, 192},
    {3, 3, 256},
    {23, 23, 256},
    {4, 4, 512},
    {21, 21, 512},
    {24, 24, 512},
    {5, 5, 1024},
    {25, 25, 1024},
    {7, 7, 2048},
    {27, 27, 2048},
    {8, 8, 4096},
    {28, 28, 4096},
    {9, 9, 8192},
    {29, 29, 8192},
    {53, 53, 16384},
    {55, 55, 16384},
    {30, 37, 1},
    {90, 97, 1},
    {39, 39, 3},
    {40, 47, 4},
    {100, 107, 4},
    {49, 49, 12},
    {59, 59, 48},
};

// The same ranges spread out, looked up once per parameter (every parameter
// above the last range has no group).
constexpr std::size_t group_table_size = 108;
constexpr std::array<std::uint32_t, group_table_size> group_table = [] {
  std::array<std::uint32_t, group_table_size> table{};
  for (std::size_t p = 0; p < group_table_size; ++p) {
    for (const GroupRow& row : group_rows) {
      if (p >= row.first && p <= row.last) {
        table[p] = row.group;
        break;
      }
    }
  }
  return table;
}();

std::uint32_t plain_group(std::uint32_t p) {
  return p < group_table_size ? group_table[p] : 0;
}

// Groups of an indexed and of a direct colour for 38, 48 and 58.
struct ColourGroups {
  std::uint32_t indexed;
  std::uint32_t direct;
};
constexpr ColourGroups colour_groups(std::uint32_t p) {
  return p == 38 ? ColourGroups{1, 3} : p == 48 ? ColourGroups{4, 12} : ColourGroups{16, 48};
}

}  // namespace

namespace {

bool is_colour(std::uint32_t p) {
  return p == 38 || p == 48 || p == 58;
}

// Any parameters, colon sub-parameters and colours with their selectors.
Attributes any_sgr(std::string_view params) {
  // Only the parameters met are set up: most sequences hold one or two.
  std::array<Param, max_params> list;
  list[0] = fresh_param;
  std::size_t count = 1;
  bool fresh_value = false;  // the current colon value has no digit yet
  for (char c : params) {
    Param& p = list[count - 1];
    if (c == ';') {
      if (++count > max_params) return {0, all_attributes};
      list[count - 1] = fresh_param;
      continue;
    }
    if (c == ':') {
      if (++p.values > max_subs) return {0, all_attributes};
      fresh_value = true;
      continue;
    }
    std::uint32_t digit = static_cast<std::uint32_t>(c - '0');
    if (p.values == 1) {
      p.value = std::min<std::uint32_t>(10'000'000, p.value * 10 + digit);
    } else if (p.values == 2) {
      p.selector =
          fresh_value ? digit : std::min<std::uint32_t>(10'000'000, p.selector * 10 + digit);
    }
    fresh_value = false;
  }

  std::uint32_t groups = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Param& p = list[i];
    if (p.value != 38 && p.value != 48 && p.value != 58) {
      groups |= plain_group(p.value);
      continue;
    }
    ColourGroups colour = colour_groups(p.value);
    if (p.values > 1) {  // 38:5:n or 38:2:[id:]r:g:b in one parameter
      if (p.selector == 5 && p.values >= 3) groups |= colour.indexed;
      if (p.selector == 2 && p.values >= 5) groups |= colour.direct;
      continue;
    }
    // The selector and its values follow as parameters of their own and are
    // consumed even when incomplete, so that no colour value is ever read as
    // an attribute of its own.
    if (i + 1 >= count) continue;
    std::uint32_t selector = list[++i].value;
    std::size_t wanted = selector == 5 ? 1 : selector == 2 ? 3 : 0;
    if (wanted != 0 && i + wanted < count) groups |= selector == 5 ? colour.indexed : colour.direct;
    i = std::min(i + wanted, count - 1);
  }
  return {groups, groups};
}

}  // namespace

Attributes sgr(std::string_view params) {
  // Plain numbers, by far the usual case, are looked up as they are read;
  // a colour or a colon goes the long way.
  std::uint32_t groups = 0;
  std::uint32_t value = 0;
  std::size_t count = 1;
  for (char c : params) {
    if (c == ';') {
      if (is_colour(value)) return any_sgr(params);
      groups |= plain_group(value);
      value = 0;
      if (++count > max_params) return {0, all_attributes};
      continue;
    }
    if (c == ':') return any_sgr(params);
    value = std::min<std::uint32_t>(10'000'000, value * 10 + static_cast<std::uint32_t>(c - '0'));
  }
  if (is_colour(value)) return any_sgr(params);
  groups |= plain_group(value);
  return {groups, groups};
}

std::uint16_t mode_group(std::uint32_t mode) {
  switch (mode) {
    case 25:
      return 1;
    case 2026:
      return 2;
    case 9:
    case 1000:
    case 1002:
    case 1003:
      return 4;
    case 1006:
    case 1016:
      return 8;
    case 1004:
      return 16;
    case 2004:
      return 32;
    default:
      return 0;
  }
}

}  // namespace replay_compact::classify
