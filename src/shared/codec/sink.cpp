#include "shared/codec/sink.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "shared/codec/utf8.hpp"
#include "shared/codec/value.hpp"

namespace codec {

void Sink::tree(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      null();
      break;
    case nlohmann::json::value_t::boolean:
      boolean(value.get<bool>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      unsigned_integer(value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_integer:
      signed_integer(value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      floating(value.get<double>());
      break;
    case nlohmann::json::value_t::string:
      string(value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::binary:
      null();
      break;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& item : value) tree(item);
      end_array();
      break;
    case nlohmann::json::value_t::object:
      begin_object();
      for (const auto& [k, v] : value.items()) {
        key(k);
        tree(v);
      }
      end_object();
      break;
  }
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = bytes[i];
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t n = utf8::sequence_length(bytes + i, s.size() - i);
      if (n > 0) {
        i += n;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      i += utf8::invalid_length(bytes + i, s.size() - i);
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    ++i;
    run = i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void TextSink::newline_indent() {
  out_ += '\n';
  out_.append(has_element_.size() * 2, ' ');
}

void TextSink::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_element_.empty()) return;
  if (has_element_.back()) out_ += ',';
  has_element_.back() = true;
  if (pretty_) newline_indent();
}

void TextSink::begin_object() {
  before_value();
  out_ += '{';
  has_element_.push_back(false);
}

void TextSink::key(std::string_view key) {
  if (has_element_.back()) out_ += ',';
  has_element_.back() = true;
  if (pretty_) newline_indent();
  append_quoted(out_, key);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void TextSink::end_object() {
  bool had = has_element_.back();
  has_element_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += '}';
}

void TextSink::begin_array() {
  before_value();
  out_ += '[';
  has_element_.push_back(false);
}

void TextSink::end_array() {
  bool had = has_element_.back();
  has_element_.pop_back();
  if (pretty_ && had) newline_indent();
  out_ += ']';
}

void TextSink::null() {
  before_value();
  out_ += "null";
}

void TextSink::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void TextSink::unsigned_integer(std::uint64_t u) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, u);
  out_.append(buffer, end);
}

void TextSink::signed_integer(std::int64_t i) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, i);
  out_.append(buffer, end);
}

void TextSink::floating(double d) {
  before_value();
  out_ += format_double(d);
}

void TextSink::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

// The tree under construction: a stack of open containers, and the key that
// the next value goes under when the innermost one is an object.
struct TreeSink::State {
  nlohmann::json root;
  std::vector<nlohmann::json*> open;
  std::string pending_key;
  bool started = false;

  nlohmann::json& place(nlohmann::json value) {
    if (open.empty()) {
      root = std::move(value);
      started = true;
      return root;
    }
    nlohmann::json& container = *open.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return container.back();
    }
    nlohmann::json& slot = container[pending_key];
    slot = std::move(value);
    return slot;
  }
};

TreeSink::TreeSink() : state_(std::make_unique<State>()) {}
TreeSink::~TreeSink() = default;

TreeSink::TreeSink(nlohmann::json& target_object) : state_(std::make_unique<State>()) {
  if (!target_object.is_object()) target_object = nlohmann::json::object();
  state_->open.push_back(&target_object);
  state_->started = true;
}

void TreeSink::begin_object() {
  state_->open.push_back(&state_->place(nlohmann::json::object()));
}
void TreeSink::key(std::string_view key) {
  state_->pending_key.assign(key);
}
void TreeSink::end_object() {
  state_->open.pop_back();
}
void TreeSink::begin_array() {
  state_->open.push_back(&state_->place(nlohmann::json::array()));
}
void TreeSink::end_array() {
  state_->open.pop_back();
}
void TreeSink::null() {
  state_->place(nullptr);
}
void TreeSink::boolean(bool b) {
  state_->place(b);
}
void TreeSink::unsigned_integer(std::uint64_t u) {
  state_->place(u);
}
void TreeSink::signed_integer(std::int64_t i) {
  state_->place(i);
}
void TreeSink::floating(double d) {
  state_->place(d);
}
void TreeSink::string(std::string_view s) {
  if (utf8::is_valid(s)) {
    state_->place(std::string(s));
    return;
  }
  std::string valid;
  utf8::append_lossy(valid, s);
  state_->place(std::move(valid));
}
void TreeSink::tree(const nlohmann::json& value) {
  state_->place(value);
}

void TreeSink::take(nlohmann::json& out) {
  out = std::move(state_->root);
}

}  // namespace codec
