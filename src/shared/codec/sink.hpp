// Where a record writer puts its tokens. One description of a record drives
// all three writers: the compact and the pretty text (TextSink) and the value
// tree (TreeSink), so the key set and skip rules cannot drift apart.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace codec {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void unsigned_integer(std::uint64_t u) = 0;
  virtual void signed_integer(std::int64_t i) = 0;
  virtual void floating(double d) = 0;
  virtual void string(std::string_view s) = 0;
  // A JSON value held as a tree, written token by token.
  virtual void tree(const nlohmann::json& value);
};

// JSON text: compact (no white space) or pretty (two-space indent, "key": value,
// empty containers as {} and []). Keys are written in the order given.
class TextSink final : public Sink {
 public:
  TextSink(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}
  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void unsigned_integer(std::uint64_t u) override;
  void signed_integer(std::int64_t i) override;
  void floating(double d) override;
  void string(std::string_view s) override;

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  bool pretty_;
  // One entry per open container: whether it has an element yet.
  std::vector<bool> has_element_;
  bool after_key_ = false;
};

// A value tree (nlohmann::json): objects keep keys sorted by byte order, and a
// key written twice into one object keeps the later value.
class TreeSink final : public Sink {
 public:
  TreeSink();
  ~TreeSink() override;
  // Writes into an object that already exists (flattening into it).
  explicit TreeSink(nlohmann::json& target_object);

  void begin_object() override;
  void key(std::string_view key) override;
  void end_object() override;
  void begin_array() override;
  void end_array() override;
  void null() override;
  void boolean(bool b) override;
  void unsigned_integer(std::uint64_t u) override;
  void signed_integer(std::int64_t i) override;
  void floating(double d) override;
  void string(std::string_view s) override;
  void tree(const nlohmann::json& value) override;

  // Moves the finished tree out.
  void take(nlohmann::json& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Appends s as a JSON string literal: quotes, and escapes for the quote, the
// backslash and control characters; everything else as it stands.
void append_quoted(std::string& out, std::string_view s);

}  // namespace codec
