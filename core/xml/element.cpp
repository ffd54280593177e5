#include "core/xml/element.h"

#include "core/drivers/vector/text_common.h"
#include "core/xml/tokenizer.h"

namespace gorvex::xml {

namespace {

void split_name(std::string_view q, Element& e) {
  const size_t colon = q.rfind(':');
  if (colon == std::string_view::npos) {
    e.name.assign(q);
    return;
  }
  e.name.assign(q.substr(colon + 1));
  e.prefix.assign(q.substr(0, colon));
}

Element build(const Event& ev) {
  Element e;
  split_name(ev.name, e);
  for_each_attribute(ev.body, [&](std::string_view qname, std::string_view raw) {
    const size_t colon = qname.rfind(':');
    std::string local(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
    std::string value;
    append_attribute_value(value, raw);
    e.attributes.emplace_back(std::move(local), std::move(value));
  });
  return e;
}

void find_all_in(const Element& e, std::string_view name, std::vector<const Element*>& out) {
  for (const Element& c : e.children) {
    if (c.name == name) out.push_back(&c);
    else find_all_in(c, name, out);
  }
}

// Elements that have children mostly have a few: room for four at once
// spares the first reallocations.
void add_child(Element& parent, Element child) {
  if (parent.children.empty()) parent.children.reserve(4);
  parent.children.push_back(std::move(child));
}

Error too_deep() {
  return Error::invalid_data("XML: elements nested deeper than " + std::to_string(kMaxDepth));
}

}  // namespace

Result<Element> read_element(Tokenizer& tok, const Event& start) {
  // tok.depth() counts the open elements, a start tag's own included.
  if (start.kind == EventKind::EmptyTag) {
    if (tok.depth() + 1 > kMaxDepth) return kxbase::Err(too_deep());
    return build(start);
  }
  if (tok.depth() > kMaxDepth) return kxbase::Err(too_deep());
  // Callers read many small elements in a row: the open-element stack keeps
  // its storage from one call to the next.
  thread_local std::vector<Element> stack;
  stack.clear();
  stack.push_back(build(start));
  Event ev;
  for (;;) {
    if (!tok.next(ev)) return kxbase::Err(Error::invalid_data("XML: " + tok.error()));
    switch (ev.kind) {
      case EventKind::StartTag:
        if (tok.depth() > kMaxDepth) return kxbase::Err(too_deep());
        stack.push_back(build(ev));
        break;
      case EventKind::EmptyTag:
        if (tok.depth() + 1 > kMaxDepth) return kxbase::Err(too_deep());
        add_child(stack.back(), build(ev));
        break;
      case EventKind::EndTag: {
        Element done = std::move(stack.back());
        stack.pop_back();
        if (stack.empty()) return done;
        add_child(stack.back(), std::move(done));
        break;
      }
      case EventKind::Text:
      case EventKind::CData: append_text(stack.back().text, ev.body); break;
      case EventKind::Reference: resolve_reference(ev.name, stack.back().text); break;
      case EventKind::End:
        while (stack.size() > 1) {
          Element done = std::move(stack.back());
          stack.pop_back();
          stack.back().children.push_back(std::move(done));
        }
        return std::move(stack.front());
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

std::optional<std::string> Element::child_text(std::string_view n) const {
  const Element* c = child(n);
  if (c == nullptr) return std::nullopt;
  const std::string_view t = drivers::vector::trim_unicode(c->text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

const std::string* Element::attribute(std::string_view n) const {
  for (const auto& [k, v] : attributes) {
    if (k == n) return &v;
  }
  return nullptr;
}

const Element* Element::child(std::string_view n) const {
  for (const Element& c : children) {
    if (c.name == n) return &c;
  }
  return nullptr;
}

Result<Element> parse(std::string_view text) {
  Tokenizer tok(text);
  // The bottom entry stands for the document; what lands in it outside the
  // document element is dropped.
  std::vector<Element> stack(1);
  stack.reserve(64);
  Event ev;
  for (;;) {
    if (!tok.next(ev)) return kxbase::Err(Error::invalid_data("XML: " + tok.error()));
    switch (ev.kind) {
      case EventKind::StartTag:
        if (stack.size() > kMaxDepth) {
          return kxbase::Err(Error::invalid_data("XML: elements nested deeper than " + std::to_string(kMaxDepth)));
        }
        stack.push_back(build(ev));
        break;
      case EventKind::EmptyTag:
        if (stack.size() > kMaxDepth) {
          return kxbase::Err(Error::invalid_data("XML: elements nested deeper than " + std::to_string(kMaxDepth)));
        }
        stack.back().children.push_back(build(ev));
        break;
      case EventKind::EndTag: {
        Element done = std::move(stack.back());
        stack.pop_back();
        stack.back().children.push_back(std::move(done));
        break;
      }
      case EventKind::Text:
      case EventKind::CData:
        if (stack.size() > 1) append_text(stack.back().text, ev.body);
        break;
      case EventKind::Reference:
        if (stack.size() > 1) resolve_reference(ev.name, stack.back().text);
        break;
      case EventKind::End:
        while (stack.size() > 1) {
          Element done = std::move(stack.back());
          stack.pop_back();
          stack.back().children.push_back(std::move(done));
        }
        if (stack[0].children.empty()) return kxbase::Err(Error::invalid_data("XML: no root element"));
        return std::move(stack[0].children.front());
    }
  }
}

std::string decode(std::string bytes) { return drivers::vector::decode_text(std::move(bytes)); }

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
