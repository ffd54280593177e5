#include "core/xml/element.h"

#include <cstring>

#include "base/xml_encoding.h"
#include "core/drivers/vector/text_common.h"
#include "core/xml/tokenizer.h"

namespace gorvex::xml {

namespace {

Error too_deep() {
  return Error::invalid_data("XML: elements nested deeper than " + std::to_string(kMaxDepth));
}

Error fault(const Tokenizer& tok) { return Error::invalid_data("XML: " + tok.error()); }

std::string_view after_colon(std::string_view q) {
  const size_t colon = q.rfind(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

void find_all_in(const Element& e, std::string_view name, std::vector<const Element*>& out) {
  for (const Element& c : e.children) {
    if (c.name == name) out.push_back(&c);
    else find_all_in(c, name, out);
  }
}

}  // namespace

// Turns tokenizer events into elements in an arena. The elements still open
// form a stack; the finished children of all of them wait in one list, and
// an element's children move into the arena, side by side, when it closes.
// A text that stands in the document as it is stays a view of it; only text
// in several pieces, with references or with CR line ends is assembled in a
// scratch string of its level and then copied to the arena.
class TreeBuilder {
 public:
  explicit TreeBuilder(Arena& arena) : arena_(arena) {}

  size_t levels() const { return open_.size(); }

  void reset() {
    open_.clear();
    pending_.clear();
  }

  // The element of a start tag becomes the innermost open one. Its content
  // starts after the tag's '>', which ends the tag's attribute area.
  void open(const Event& ev) {
    open_.push_back(Open{leaf(ev), pending_.size(), false, ev.body.data() + ev.body.size() + 1});
  }

  // The element of a tag, without children or text.
  Element leaf(const Event& ev) {
    Element e;
    const size_t colon = ev.name.rfind(':');
    if (colon == std::string_view::npos) {
      e.name = ev.name;
    } else {
      e.name = ev.name.substr(colon + 1);
      e.prefix = ev.name.substr(0, colon);
    }
    if (ev.body.empty()) return e;
    attributes_.clear();
    for_each_attribute(ev.body, [&](std::string_view qname, std::string_view raw) {
      std::string_view value = raw;
      if (needs_normalising(raw)) {
        value_.clear();
        append_attribute_value(value_, raw);
        value = arena_.copy(value_);
      }
      attributes_.push_back(Attribute{after_colon(qname), value});
    });
    e.attributes = Items<Attribute>(arena_.copy(attributes_.data(), attributes_.size()), attributes_.size());
    return e;
  }

  // A finished element becomes the last child of the innermost open one.
  void add_child(const Element& e) { pending_.push_back(e); }

  // Closes the innermost open element and returns it. An end tag's name
  // stands right after its "</": the content ends there.
  Element close(const Event* end_tag = nullptr) {
    Open& o = open_.back();
    Element e = o.element;
    if (end_tag != nullptr && end_tag->name.data() - 2 >= o.content)
      e.inner = std::string_view(o.content, static_cast<size_t>(end_tag->name.data() - 2 - o.content));
    if (o.assembled) e.text = arena_.copy(texts_[open_.size() - 1]);
    const size_t n = pending_.size() - o.first_child;
    e.children = Items<Element>(arena_.copy(pending_.data() + o.first_child, n), n);
    pending_.resize(o.first_child);
    open_.pop_back();
    return e;
  }

  // The first finished element with nothing open: the document's root.
  const Element* first_finished() const { return pending_.empty() ? nullptr : &pending_.front(); }

  // Text or CDATA content of the innermost open element.
  void text(std::string_view raw) {
    Open& o = open_.back();
    if (!o.assembled && o.element.text.empty() && std::memchr(raw.data(), '\r', raw.size()) == nullptr) {
      o.element.text = raw;
      return;
    }
    append_text(scratch(o), raw);
  }

  // A reference inside the innermost open element; one that does not
  // resolve adds nothing.
  void reference(std::string_view name) { resolve_reference(name, scratch(open_.back())); }

 private:
  struct Open {
    Element element;
    size_t first_child;  // its first entry in pending_
    bool assembled;      // its text is in texts_ of its level
    const char* content;  // where its content starts in the document
  };

  std::string& scratch(Open& o) {
    const size_t level = open_.size() - 1;
    if (texts_.size() <= level) texts_.resize(level + 1);
    std::string& s = texts_[level];
    if (!o.assembled) {
      s.assign(o.element.text);
      o.assembled = true;
    }
    return s;
  }

  Arena& arena_;
  std::vector<Open> open_;
  std::vector<Element> pending_;
  std::vector<std::string> texts_;  // per level, reused
  std::vector<Attribute> attributes_;
  std::string value_;
};

struct SubtreeReader::State {
  Arena arena;
  TreeBuilder builder{arena};
};

SubtreeReader::SubtreeReader() : state_(std::make_unique<State>()) {}
SubtreeReader::~SubtreeReader() = default;

void SubtreeReader::clear() { state_->arena.clear(); }

Result<const Element*> SubtreeReader::read(Tokenizer& tok, const Event& start) {
  TreeBuilder& b = state_->builder;
  Arena& arena = state_->arena;
  auto keep = [&](const Element& e) -> const Element* {
    void* at = arena.allocate(sizeof(Element), alignof(Element));
    return new (at) Element(e);
  };
  // A read that failed may have left elements open.
  b.reset();
  // tok.depth() counts the open elements, a start tag's own included.
  if (start.kind == EventKind::EmptyTag) {
    if (tok.depth() + 1 > kMaxDepth) return kxbase::Err(too_deep());
    return keep(b.leaf(start));
  }
  if (tok.depth() > kMaxDepth) return kxbase::Err(too_deep());
  b.open(start);
  Event ev;
  for (;;) {
    if (!tok.next(ev)) return kxbase::Err(fault(tok));
    switch (ev.kind) {
      case EventKind::StartTag:
        if (tok.depth() > kMaxDepth) return kxbase::Err(too_deep());
        b.open(ev);
        break;
      case EventKind::EmptyTag:
        if (tok.depth() + 1 > kMaxDepth) return kxbase::Err(too_deep());
        b.add_child(b.leaf(ev));
        break;
      case EventKind::EndTag: {
        const Element done = b.close(&ev);
        if (b.levels() == 0) return keep(done);
        b.add_child(done);
        break;
      }
      case EventKind::Text:
      case EventKind::CData: b.text(ev.body); break;
      case EventKind::Reference: b.reference(ev.name); break;
      case EventKind::End:
        while (b.levels() > 1) b.add_child(b.close());
        return keep(b.close());
    }
  }
}

Result<Document> parse(std::string_view text) {
  Document doc;
  TreeBuilder b(*doc.arena_);
  Tokenizer tok(text);
  // Elements open below the document: what lands outside the document
  // element (text, later elements) is dropped.
  Event ev;
  for (;;) {
    if (!tok.next(ev)) return kxbase::Err(fault(tok));
    switch (ev.kind) {
      case EventKind::StartTag:
        if (b.levels() >= kMaxDepth) return kxbase::Err(too_deep());
        b.open(ev);
        break;
      case EventKind::EmptyTag:
        if (b.levels() >= kMaxDepth) return kxbase::Err(too_deep());
        b.add_child(b.leaf(ev));
        break;
      case EventKind::EndTag: b.add_child(b.close(&ev)); break;
      case EventKind::Text:
      case EventKind::CData:
        if (b.levels() > 0) b.text(ev.body);
        break;
      case EventKind::Reference:
        if (b.levels() > 0) b.reference(ev.name);
        break;
      case EventKind::End: {
        while (b.levels() > 0) b.add_child(b.close());
        const Element* root = b.first_finished();
        if (root == nullptr) return kxbase::Err(Error::invalid_data("XML: no root element"));
        doc.root_ = *root;
        return doc;
      }
    }
  }
}

const Element* Element::find(std::string_view n) const {
  if (name == n) return this;
  for (const Element& c : children) {
    if (const Element* f = c.find(n)) return f;
  }
  return nullptr;
}

void Element::find_all(std::string_view n, std::vector<const Element*>& out) const { find_all_in(*this, n, out); }

std::optional<std::string_view> Element::child_text(std::string_view n) const {
  const Element* c = child(n);
  if (c == nullptr) return std::nullopt;
  const std::string_view t = drivers::vector::trim_unicode(c->text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string_view> Element::attribute(std::string_view n) const {
  for (const Attribute& a : attributes) {
    if (a.name == n) return a.value;
  }
  return std::nullopt;
}

const Element* Element::child(std::string_view n) const {
  for (const Element& c : children) {
    if (c.name == n) return &c;
  }
  return nullptr;
}

Result<std::string> decode(std::string bytes) {
  auto text = kxbase::xml_to_utf8(std::move(bytes), kxbase::InvalidUtf8::Latin1);
  if (text.ok()) return std::move(text).value();
  const kxbase::XmlEncodingFault& f = text.error();
  return kxbase::Err(f.kind == kxbase::XmlEncodingFault::Kind::Unsupported ? Error::unsupported(f.message)
                                                                           : Error::invalid_data(f.message));
}

void append_escaped(std::string& out, std::string_view t) {
  out.reserve(out.size() + t.size());
  for (const char ch : t) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') out += "\xEF\xBF\xBD";
        else out += ch;
    }
  }
}

std::string escape(std::string_view t) {
  std::string out;
  append_escaped(out, t);
  return out;
}

}  // namespace gorvex::xml
