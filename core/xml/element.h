// The XML element tree of the XML vector formats, and the text conversions
// their readers and writers share.
//
// The tree owns no strings: names, attribute values and texts are views into
// the document text wherever they stand there as they are, and into an arena
// (see arena.h) only where references or line ends had to be rewritten. The
// document text must therefore outlive every tree read from it.
//
// Elements and attributes are matched by local name only (the part after the
// last ':'), byte for byte; namespaces are never resolved.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/xml/arena.h"
#include "core/xml/tokenizer.h"

namespace gorvex::xml {

// Deepest element nesting parse accepts. The tree's walks recurse once per
// level, so hostile input must not nest without bound.
inline constexpr size_t kMaxDepth = 1024;

// A run of items stored contiguously elsewhere (in an arena).
template <class T>
class Items {
 public:
  Items() = default;
  Items(const T* data, size_t size) : data_(data), size_(size) {}
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  const T* data_ = nullptr;
  size_t size_ = 0;
};

struct Attribute {
  // The local name; a prefixed namespace declaration is stored under its prefix.
  std::string_view name;
  // The value normalised for type CDATA (see append_attribute_value).
  std::string_view value;
  bool operator==(const Attribute&) const = default;
};

struct Element {
  std::string_view name;    // local name: after the last ':'
  std::string_view prefix;  // before the last ':'; empty without one
  Items<Attribute> attributes;  // in document order
  Items<Element> children;
  // All character data directly inside, in order, untrimmed.
  std::string_view text;
  // The content between the start and end tags as it stands in the document,
  // markup and references unresolved; empty for an empty-element tag and for
  // an element the end of input closed. Readers that keep embedded markup as
  // text (HTML in a KML description) take it from here.
  std::string_view inner;

  // The first element called `name` in a pre-order walk from this element
  // itself; null when there is none.
  const Element* find(std::string_view name) const;
  // Appends the outermost descendants called `name`, in document order,
  // without descending into a match; the element itself is not tested.
  void find_all(std::string_view name, std::vector<const Element*>& out) const;
  // The trimmed text of the first direct child called `name`; none when there
  // is no such child or its trimmed text is empty.
  std::optional<std::string_view> child_text(std::string_view name) const;
  // The value of the first attribute with that local name; none when absent.
  std::optional<std::string_view> attribute(std::string_view name) const;
  // The first direct child called `name`; null when absent.
  const Element* child(std::string_view name) const;
};

// A parsed document: its element tree and the arena that holds it. Moving
// the document leaves its elements where they are.
class Document {
 public:
  const Element& root() const { return root_; }

 private:
  friend Result<Document> parse(std::string_view text);
  std::unique_ptr<Arena> arena_ = std::make_unique<Arena>();
  Element root_;
};

// The document element of a whole text, viewing into `text`. Faults give
// InvalidData "XML: " and the tokenizer's description, "XML: no root
// element" for a text without elements and "XML: elements nested deeper than
// 1024" past kMaxDepth.
Result<Document> parse(std::string_view text);

// Reads a document one element subtree at a time, for readers that stream
// through large files. It keeps its storage from one subtree to the next.
class SubtreeReader {
 public:
  SubtreeReader();
  ~SubtreeReader();
  SubtreeReader(const SubtreeReader&) = delete;
  SubtreeReader& operator=(const SubtreeReader&) = delete;

  // The element a StartTag or EmptyTag event just returned by `tok` opens,
  // read with everything inside it up to its end tag (or the end of input,
  // which closes what is open). Faults and the depth limit as for parse; the
  // tokenizer goes on after the element's end tag. The element views into
  // the tokenizer's text and this reader's arena: it stays valid until
  // clear() or the reader's end, whatever else is read meanwhile.
  Result<const Element*> read(Tokenizer& tok, const Event& start);
  // Forgets every element read so far and reuses their storage.
  void clear();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A document's bytes as UTF-8 text in the encoding its byte-order mark or
// XML declaration gives (see base/xml_encoding.h), the mark dropped. A
// document read as UTF-8 that is not valid UTF-8 is read byte by byte as
// ISO-8859-1. Another encoding is Unsupported naming it; broken UTF-16 is
// InvalidData.
Result<std::string> decode(std::string bytes);

// Text for element content and attribute values: the five special characters
// become their entity references. Characters XML 1.0 forbids (C0 controls but
// tab, LF and CR) become U+FFFD: copied as they are, they would make other
// readers reject the whole file.
std::string escape(std::string_view text);
// The same, appended to `out`.
void append_escaped(std::string& out, std::string_view text);

}  // namespace gorvex::xml
