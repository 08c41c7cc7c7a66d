/*
 * Reads and writes records by looping over type-erased field tables. For an object, members are
 * first matched to fields by key, then fields not met get a default or fail the read, and last the
 * flattened fields read what no field claimed; array items are matched by position instead. The
 * error helpers set `error` and return false, so a reader can return their result directly. A
 * failed read may leave the record partly filled.
 */
#include "shared/codec/record.hpp"

#include <vector>

#include "shared/codec/enum.hpp"

namespace codec::detail {

bool read_members(const RecordTable& table, std::span<const Member> members, void* record,
                  std::string& error, std::string_view skip_key) {
  const std::size_t n = table.fields.size();
  // Which fields were met; records rarely have more than a few dozen.
  bool inline_seen[64] = {};
  std::vector<bool> heap_seen;
  auto seen = [&](std::size_t i) -> bool {
    return n <= 64 ? inline_seen[i] : static_cast<bool>(heap_seen[i]);
  };
  auto mark = [&](std::size_t i) {
    if (n <= 64) {
      inline_seen[i] = true;
    } else {
      heap_seen[i] = true;
    }
  };
  // Up to 64 fields the flags stay on the stack; with 65 or more the vector must have its size
  // before the first lookup.
  if (n > 64) heap_seen.assign(n, false);

  std::vector<Member> rest;  // what flattened members get to read
  for (const Member& member : members) {
    // Passed over before matching, so the tag is neither refused as unknown nor handed to
    // flattened members.
    if (!skip_key.empty() && member.key == skip_key) continue;
    std::size_t found = n;
    for (std::size_t i = 0; i < n; ++i) {
      const FieldEntry& f = table.fields[i];
      if (!f.flat && f.key == member.key) {
        found = i;
        break;
      }
    }
    if (found < n) {
      const FieldEntry& f = table.fields[found];
      // Checked before the value is read, so a repeated key fails even where the field is lenient.
      if (seen(found)) return duplicate_field(f.key, error);
      mark(found);
      if (!f.read(member.value, record, error)) {
        if (!f.lenient) return false;
        // A lenient field drops the message and overwrites whatever the failed read left in the
        // member.
        error.clear();
        f.set_default(record);
      }
      continue;
    }
    if (table.deny_unknown) {
      std::vector<std::string_view> keys;
      for (const FieldEntry& f : table.fields) {
        if (!f.flat) keys.push_back(f.key);
      }
      return unknown_field(member.key, keys, error);
    }
    if (table.has_flatten) rest.push_back(member);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const FieldEntry& f = table.fields[i];
    if (f.flat || seen(i)) continue;
    // Must return before the call below, as a required field's entry has no set_default.
    if (f.presence == Presence::required) return missing_field(f.key, error);
    f.set_default(record);
  }
  // Runs once `rest` is complete; each flattened field is given all of it, not just the keys it
  // knows.
  if (table.has_flatten) {
    for (const FieldEntry& f : table.fields) {
      if (f.flat && !f.read_flat(rest, record, error)) return false;
    }
  }
  return true;
}

bool read_elements(const RecordTable& table, std::span<const Value> items, void* record,
                   std::string& error, std::string_view what) {
  const std::size_t n = table.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FieldEntry& f = table.fields[i];
    if (i < items.size()) {
      if (!f.read(items[i], record, error)) {
        if (!f.lenient) return false;
        error.clear();
        f.set_default(record);
      }
    } else if (f.presence == Presence::defaulted) {
      f.set_default(record);
    } else {
      // Here i equals the number of items given. With three fields of which only the last is
      // defaulted, two items pass, while one item fails at i = 1 as length 1.
      return invalid_length(i, elements_expecting(what, n), error);
    }
  }
  // Checked last, so an element that fails to read is reported before a surplus one.
  if (items.size() > n) return invalid_length(items.size(), sequence_expecting(n), error);
  return true;
}

void write_fields(const RecordTable& table, Sink& sink, const void* record) {
  for (const FieldEntry& f : table.fields) f.write(sink, record);
}

std::string struct_expecting(std::string_view name) {
  return "struct " + std::string(name);
}

std::string elements_expecting(std::string_view what, std::size_t count) {
  return std::string(what) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

std::string sequence_expecting(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

bool missing_field(std::string_view key, std::string& error) {
  error = "missing field `" + std::string(key) + "`";
  return false;
}

bool duplicate_field(std::string_view key, std::string& error) {
  error = "duplicate field `" + std::string(key) + "`";
  return false;
}

bool unknown_field(std::string_view key, std::span<const std::string_view> expected,
                   std::string& error) {
  // The same wording as an unknown variant, naming a field.
  unknown_variant(key, expected, error);
  // Only the leading words are swapped; the rest of the message, with its list of keys, stays.
  error.replace(0, std::string_view("unknown variant").size(), "unknown field");
  if (expected.empty()) error = "unknown field `" + std::string(key) + "`, there are no fields";
  return false;
}

}  // namespace codec::detail
