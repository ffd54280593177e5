#include "base/xml_encoding.h"

#include <initializer_list>

#include "base/text.h"
#include "base/utf8.h"
#include "base/windows_1252.h"

namespace kxbase {

namespace {

using Fault = XmlEncodingFault;

constexpr std::string_view kSupported = "UTF-8, UTF-16, US-ASCII, ISO-8859-1 and windows-1252 are";

Unexpected<Fault> unsupported(std::string_view name) {
  return Err(Fault{Fault::Kind::Unsupported,
                   "XML encoding '" + std::string(name) + "' is not supported (" + std::string(kSupported) + ")"});
}

Unexpected<Fault> invalid(std::string message) { return Err(Fault{Fault::Kind::InvalidData, std::move(message)}); }

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of the encoding pseudo-attribute of an XML declaration at the
// start of 8-bit text; empty when there is no declaration or no encoding.
std::string_view declared_encoding(std::string_view s) {
  if (!starts(s, "<?xml") || s.size() < 6 || !is_xml_space(s[5])) return {};
  // A declaration is short; a missing "?>" within reach means none.
  const size_t end = s.substr(0, 1024).find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view decl = s.substr(5, end - 5);
  size_t i = decl.find("encoding");
  if (i == std::string_view::npos) return {};
  i += 8;
  while (i < decl.size() && is_xml_space(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  while (i < decl.size() && is_xml_space(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  const size_t close = decl.find(decl[i], i + 1);
  if (close == std::string_view::npos) return {};
  return decl.substr(i + 1, close - i - 1);
}

bool is_any_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (const std::string_view n : names)
    if (ascii_iequals(name, n)) return true;
  return false;
}

std::string single_byte_to_utf8(std::string_view bytes, bool windows_1252) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) out += ch;
    else append_utf8(out, windows_1252 ? windows_1252_code_point(b) : b);
  }
  return out;
}

// Offset of the first byte that does not start a valid UTF-8 sequence.
size_t first_invalid_utf8(std::string_view s) {
  size_t i = 0, bad = 0;
  while (i < s.size()) {
    const size_t n = utf8_sequence_length(s, i, bad);
    if (n == 0) return i;
    i += n;
  }
  return s.size();
}

}  // namespace

Result<XmlEncoding, XmlEncodingFault> detect_xml_encoding(std::string_view s) {
  // Four-byte marks and patterns first: FF FE 00 00 is UTF-32, not UTF-16.
  if (starts(s, std::string_view("\xFF\xFE\0\0", 4)) || starts(s, std::string_view("\0\0\xFE\xFF", 4)) ||
      starts(s, std::string_view("<\0\0\0", 4)) || starts(s, std::string_view("\0\0\0<", 4)))
    return unsupported("UTF-32");
  if (starts(s, "\xEF\xBB\xBF")) return XmlEncoding::Utf8;
  if (starts(s, "\xFF\xFE") || starts(s, std::string_view("<\0?\0", 4))) return XmlEncoding::Utf16Le;
  if (starts(s, "\xFE\xFF") || starts(s, std::string_view("\0<\0?", 4))) return XmlEncoding::Utf16Be;
  if (starts(s, "\x4C\x6F\xA7\x94")) return unsupported("EBCDIC");
  const std::string_view name = declared_encoding(s);
  if (name.empty() || is_any_of(name, {"UTF-8", "UTF8", "US-ASCII", "ASCII"})) return XmlEncoding::Utf8;
  if (is_any_of(name, {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "LATIN1", "LATIN-1", "L1"}))
    return XmlEncoding::Latin1;
  if (is_any_of(name, {"windows-1252", "CP1252", "WINDOWS1252", "X-CP1252"})) return XmlEncoding::Windows1252;
  if (is_any_of(name, {"UTF-16", "UTF16", "UTF-16LE", "UTF-16BE"}))
    return invalid("XML: the declaration says " + std::string(name) +
                   " but the document is written in single bytes (no byte-order mark)");
  return unsupported(name);
}

size_t append_utf16_as_utf8(std::string& out, std::string_view bytes, bool big_endian) {
  const auto unit = [&](size_t i) -> char32_t {
    const auto a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
  };
  out.reserve(out.size() + bytes.size() / 2);
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char32_t u = unit(i);
    if (u < 0xD800 || u > 0xDFFF) {
      append_utf8(out, u);
      i += 2;
      continue;
    }
    // A high surrogate must be followed by a low one.
    if (u > 0xDBFF || i + 3 >= bytes.size()) return i;
    const char32_t low = unit(i + 2);
    if (low < 0xDC00 || low > 0xDFFF) return i;
    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    i += 4;
  }
  return i;
}

Result<std::string, XmlEncodingFault> xml_to_utf8(std::string bytes, InvalidUtf8 invalid_utf8) {
  auto found = detect_xml_encoding(bytes);
  if (!found.ok()) return Err(std::move(found).error());
  switch (*found) {
    case XmlEncoding::Utf8: {
      if (starts(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
      if (is_valid_utf8(bytes)) return bytes;
      if (invalid_utf8 == InvalidUtf8::Latin1) return single_byte_to_utf8(bytes, false);
      return invalid("XML: the document is not valid UTF-8 (byte " + std::to_string(first_invalid_utf8(bytes)) +
                     ") and declares no other encoding");
    }
    case XmlEncoding::Utf16Le:
    case XmlEncoding::Utf16Be: {
      const bool be = *found == XmlEncoding::Utf16Be;
      const std::string_view mark = be ? "\xFE\xFF" : "\xFF\xFE";
      const size_t skip = starts(bytes, mark) ? 2 : 0;
      const std::string_view body = std::string_view(bytes).substr(skip);
      std::string out;
      const size_t stop = append_utf16_as_utf8(out, body, be);
      if (stop != body.size()) {
        return invalid(std::string("XML: ") + (be ? "UTF-16BE" : "UTF-16LE") +
                       (stop + 1 == body.size() ? " text ends inside a character"
                                                : " text holds a lone surrogate at byte " + std::to_string(stop + skip)));
      }
      return out;
    }
    case XmlEncoding::Latin1: return single_byte_to_utf8(bytes, false);
    case XmlEncoding::Windows1252: return single_byte_to_utf8(bytes, true);
  }
  return bytes;
}

}  // namespace kxbase
