// Text decoding of dBase tables: the code page a .cpg side file names.
//
// A .cpg naming UTF-8 (or 65001) keeps the usual lenient rule: valid UTF-8 is
// taken as it is, invalid sequences become U+FFFD. Without a .cpg, or with one
// naming nothing known, valid UTF-8 is still taken as it is and other bytes are
// read as ISO-8859-1. A .cpg naming another code page (1252, ANSI 1251, CP866,
// 88591, ISO-8859-5, GBK, ...) decodes every value in that code page, so
// legacy tables do not come out as mojibake.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kxvector::dbase {

class TextDecoder {
 public:
  // No .cpg: valid UTF-8 as is, otherwise ISO-8859-1.
  TextDecoder() = default;
  // The decoder a .cpg text asks for (the text as read from the file).
  static TextDecoder from_cpg(std::optional<std::string_view> cpg);
  // The decoder for a table: its .cpg when there is one, otherwise the
  // language driver id in byte 29 of the .dbf header (0x65 CP866, 0xC9
  // Windows-1251, ...), as other readers take a table without a .cpg.
  static TextDecoder for_table(std::optional<std::string_view> cpg, std::span<const uint8_t> dbf);
  // The decoder a dBase language driver id names; the default one for 0,
  // for the "ANSI" id 0x57 and for ids naming no code page.
  static TextDecoder from_ldid(uint8_t ldid);
  // The lenient UTF-8 rule (true) or the ISO-8859-1 fallback (false).
  static TextDecoder utf8(bool declared);

  // Whether the .cpg declared UTF-8.
  bool utf8_declared() const { return kind_ == Kind::Utf8; }
  // The iconv name of a declared legacy code page; empty otherwise.
  const std::string& code_page() const { return name_; }

  std::string decode(std::span<const uint8_t> bytes) const;

 private:
  enum class Kind : uint8_t { Latin1, Utf8, SingleByte, MultiByte };
  Kind kind_ = Kind::Latin1;
  std::string name_;
  // SingleByte: the UTF-8 text of every byte value.
  std::shared_ptr<const std::array<std::string, 256>> table_;
};

// The UTF-8 declaration rule of a .cpg text: trimmed and upper-cased (ASCII),
// it contains "UTF-8" or "UTF8", or is exactly "65001".
bool cpg_declares_utf8(std::string_view cpg);

}  // namespace kxvector::dbase
