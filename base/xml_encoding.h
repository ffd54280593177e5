// The character encoding of an XML document and its transcoding to UTF-8,
// shared by every XML reader so that each one sees UTF-8 text only.
//
// The encoding is found as XML 1.0 appendix F describes: a byte-order mark
// first (UTF-8, UTF-16 LE or BE), else the pattern of the first bytes ("<?"
// as UTF-16 without a mark), else the encoding the XML declaration names,
// else UTF-8. Read are UTF-8, UTF-16 (LE and BE), US-ASCII, ISO-8859-1 and
// windows-1252 with its whole table (0x80-0x9F included); a document in any
// other encoding is refused with a fault naming it, never guessed at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kxbase {

enum class XmlEncoding { Utf8, Utf16Le, Utf16Be, Latin1, Windows1252 };

struct XmlEncodingFault {
  enum class Kind { Unsupported, InvalidData };
  Kind kind;
  // "XML encoding 'Shift_JIS' is not supported (...)", "UTF-16 text ends
  // inside a character", ...
  std::string message;
};

// What to do with bytes that are not UTF-8 in a document read as UTF-8.
enum class InvalidUtf8 {
  Latin1,  // read the whole document byte by byte as ISO-8859-1
  Refuse,  // an InvalidData fault
};

// The encoding the document's first bytes and declaration give; Unsupported
// for a declared encoding (or a UTF-32 / EBCDIC pattern) outside the list.
Result<XmlEncoding, XmlEncodingFault> detect_xml_encoding(std::string_view bytes);

// The document as UTF-8 without a byte-order mark. The XML declaration is
// kept as written (readers skip it), so it may still name the old encoding.
// UTF-16 with a lone surrogate or an odd byte count is InvalidData.
Result<std::string, XmlEncodingFault> xml_to_utf8(std::string bytes, InvalidUtf8 invalid);

// UTF-16 code units (little- or big-endian) appended to `out` as UTF-8; the
// byte offset of the first unit that cannot be decoded (a lone surrogate, a
// trailing odd byte), or the input's size when all of it was decoded.
size_t append_utf16_as_utf8(std::string& out, std::string_view bytes, bool big_endian);

}  // namespace kxbase
