// The WKT1 reader of the PROJJSON codec: a small parser of bracketed nodes
// with its own rules (any bracket closes any node, commas optional), kept
// apart from the CRS engine's readers so that the codec's output depends on
// nothing but the text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gorvex::drivers::projjson {

struct Node;

struct Arg {
  enum class Kind : uint8_t { Quoted, Number, Node, Word };
  Kind kind = Kind::Word;
  std::string text;             // Quoted, Word
  double number = 0;            // Number
  std::shared_ptr<Node> node;   // Node

  // Quoted text or bare word: its characters.
  const std::string* as_text() const { return kind == Kind::Quoted || kind == Kind::Word ? &text : nullptr; }
  // A number, or a quoted text that reads as one after trimming white space.
  std::optional<double> as_number() const;
};

struct Node {
  std::string keyword;
  std::vector<Arg> args;

  // First argument node whose keyword equals `keyword` ignoring ASCII case.
  const Node* child(std::string_view keyword) const;
  std::vector<const Node*> children(std::string_view keyword) const;
  // The code of the node's first AUTHORITY child when it names EPSG.
  std::optional<uint32_t> epsg() const;
  const Arg* arg(size_t i) const { return i < args.size() ? &args[i] : nullptr; }
  // Text of argument i when it is a text argument.
  const std::string* text(size_t i) const { return i < args.size() ? args[i].as_text() : nullptr; }
  std::optional<double> number(size_t i) const {
    return i < args.size() ? args[i].as_number() : std::nullopt;
  }
};

class Parser {
 public:
  // Nesting deeper than this gives none (real CRS texts stay below 10).
  static constexpr int kMaxDepth = 32;

  explicit Parser(std::string_view text) : text_(text) {}
  // Skips white space, then reads the longest run of ASCII letters, digits
  // and "_" (possibly empty).
  std::string word();
  // One node; none on any syntax error.
  std::optional<Node> node() { return node_at(0); }
  // Skips tab, line feed, form feed, carriage return and space.
  void skip_space();
  bool at_end() const { return pos_ >= text_.size(); }

 private:
  std::optional<Node> node_at(int depth);
  std::string_view text_;
  size_t pos_ = 0;
};

// A decimal 64-bit float spelling of the whole text (an optional leading "+").
std::optional<double> parse_double(std::string_view s);

}  // namespace gorvex::drivers::projjson
