#include "base/utf8.h"
#include "base/text.h"
#include "vector_lib/dbase/code_page.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <utility>
#include <string>
#include <unordered_map>
#include <vector>

namespace kxvector::dbase {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

std::string trim_upper(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return kxbase::ascii_upper(s.substr(b, e - b));
}

std::string latin1(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (uint8_t b : bytes) kxbase::append_utf8(out, b);
  return out;
}

// Length of the well-formed UTF-8 sequence at `p` (0 when it is not one).
size_t utf8_sequence(const uint8_t* p, size_t n) {
  const uint8_t b = p[0];
  if (b < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) len = 2;
  else if (b == 0xE0) len = 3, lo = 0xA0;
  else if (b >= 0xE1 && b <= 0xEC) len = 3;
  else if (b == 0xED) len = 3, hi = 0x9F;
  else if (b >= 0xEE && b <= 0xEF) len = 3;
  else if (b == 0xF0) len = 4, lo = 0x90;
  else if (b >= 0xF1 && b <= 0xF3) len = 4;
  else if (b == 0xF4) len = 4, hi = 0x8F;
  else return 0;
  if (n < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

// UTF-8 with every ill-formed sequence replaced by one U+FFFD (a maximal
// ill-formed prefix counts as one sequence, as Unicode recommends).
std::string utf8_lossy(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = utf8_sequence(bytes.data() + i, bytes.size() - i);
    if (len > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
      i += len;
      continue;
    }
    out += kReplacement;
    // Skip the lead byte and any continuation bytes that could belong to it.
    ++i;
    while (i < bytes.size() && (bytes[i] & 0xC0) == 0x80 && utf8_sequence(bytes.data() + i, bytes.size() - i) == 0)
      ++i;
  }
  return out;
}

// The iconv names a .cpg text may mean, most likely first.
std::vector<std::string> iconv_candidates(const std::string& t) {
  std::string s = t;
  for (std::string_view prefix : {"ANSI_", "ANSI ", "ANSI", "OEM_", "OEM ", "OEM"}) {
    if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0) {
      s = s.substr(prefix.size());
      break;
    }
  }
  bool digits = !s.empty() && s.size() <= 9;
  for (char c : s) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (digits) {
    unsigned n = 0;
    std::from_chars(s.data(), s.data() + s.size(), n);
    if (n >= 28591 && n <= 28606) return {"ISO-8859-" + std::to_string(n - 28590)};
    if (n >= 88591 && n <= 885916) return {"ISO-8859-" + s.substr(4)};
    if (n == 20866) return {"KOI8-R"};
    if (n == 21866) return {"KOI8-U"};
    if (n == 54936) return {"GB18030"};
    if (n == 10000) return {"MACINTOSH"};
    return {"CP" + s};
  }
  if (s.compare(0, 5, "8859-") == 0) return {"ISO-" + s};
  return {s};
}

std::shared_ptr<const std::array<std::string, 256>> single_byte_table(iconv_t cd, bool& multibyte) {
  auto table = std::make_shared<std::array<std::string, 256>>();
  multibyte = false;
  for (int b = 0; b < 256; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char buf[16];
    char* inp = &in;
    size_t inleft = 1;
    char* outp = buf;
    size_t outleft = sizeof buf;
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    if (r == static_cast<size_t>(-1)) {
      if (errno == EINVAL) {
        multibyte = true;  // a lead byte waiting for more
        return nullptr;
      }
      (*table)[b] = std::string(kReplacement);
      continue;
    }
    if (outp == buf) {
      // The converter holds the character back in case a combining mark
      // follows (CP1255, CP1258): it composes, so text is decoded whole.
      multibyte = true;
      return nullptr;
    }
    (*table)[b] = std::string(buf, outp - buf);
  }
  return table;
}

// One conversion descriptor per thread and code page: iconv_t carries shift
// state, so descriptors are never shared between threads.
class IconvCache {
 public:
  ~IconvCache() {
    for (auto& [name, cd] : open_)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  iconv_t get(const std::string& name) {
    auto it = open_.find(name);
    if (it != open_.end()) return it->second;
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    open_.emplace(name, cd);
    return cd;
  }

 private:
  std::unordered_map<std::string, iconv_t> open_;
};

std::string iconv_decode(const std::string& name, std::span<const uint8_t> bytes) {
  thread_local IconvCache cache;
  iconv_t cd = cache.get(name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return latin1(bytes);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.reserve(bytes.size() * 2);
  char* inp = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  size_t inleft = bytes.size();
  char buf[256];
  while (inleft > 0) {
    char* outp = buf;
    size_t outleft = sizeof buf;
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    out.append(buf, outp - buf);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // An invalid or truncated sequence: one replacement character, one byte on.
    out += kReplacement;
    ++inp;
    --inleft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // The character a converter may still hold back for a combining mark.
  char* outp = buf;
  size_t outleft = sizeof buf;
  iconv(cd, nullptr, nullptr, &outp, &outleft);
  out.append(buf, outp - buf);
  return out;
}

}  // namespace

bool cpg_declares_utf8(std::string_view cpg) {
  std::string t = trim_upper(cpg);
  return t.find("UTF-8") != std::string::npos || t.find("UTF8") != std::string::npos || t == "65001";
}

TextDecoder TextDecoder::utf8(bool declared) {
  TextDecoder d;
  d.kind_ = declared ? Kind::Utf8 : Kind::Latin1;
  return d;
}

TextDecoder TextDecoder::from_cpg(std::optional<std::string_view> cpg) {
  if (!cpg) return TextDecoder();
  if (cpg_declares_utf8(*cpg)) return utf8(true);
  std::string t = trim_upper(*cpg);
  if (t.empty()) return TextDecoder();
  for (const std::string& name : iconv_candidates(t)) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;
    bool multibyte = false;
    auto table = single_byte_table(cd, multibyte);
    iconv_close(cd);
    TextDecoder d;
    d.name_ = name;
    if (multibyte) {
      d.kind_ = Kind::MultiByte;
    } else {
      d.kind_ = Kind::SingleByte;
      d.table_ = std::move(table);
    }
    return d;
  }
  return TextDecoder();
}

// Language driver ids of dBase headers and the code pages they name, from
// the published dBase/ESRI language driver table. 0x57 names the system's
// ANSI page, read like a table without declaration.
TextDecoder TextDecoder::from_ldid(uint8_t ldid) {
  static constexpr std::pair<uint8_t, uint16_t> kPages[] = {
      {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x08, 865},  {0x09, 437},  {0x0A, 850},  {0x0B, 437},
      {0x0D, 437},  {0x0E, 850},  {0x0F, 437},  {0x10, 850},  {0x11, 437},  {0x12, 850},  {0x13, 932},
      {0x14, 850},  {0x15, 437},  {0x16, 850},  {0x17, 865},  {0x18, 437},  {0x19, 437},  {0x1A, 850},
      {0x1B, 437},  {0x1C, 863},  {0x1D, 850},  {0x1F, 852},  {0x22, 852},  {0x23, 852},  {0x24, 860},
      {0x25, 850},  {0x26, 866},  {0x37, 850},  {0x40, 852},  {0x4D, 936},  {0x4E, 949},  {0x4F, 950},
      {0x50, 874},  {0x58, 1252}, {0x59, 1252}, {0x64, 852},  {0x65, 866},  {0x66, 865},  {0x67, 861},
      {0x6A, 737},  {0x6B, 857},  {0x6C, 863},  {0x78, 950},  {0x79, 949},  {0x7A, 936},  {0x7B, 932},
      {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256}, {0x86, 737},  {0x87, 852},  {0x88, 857},  {0xC8, 1250},
      {0xC9, 1251}, {0xCA, 1254}, {0xCB, 1253}, {0xCC, 1257}};
  for (const auto& [id, page] : kPages)
    if (id == ldid) return from_cpg(std::to_string(page));
  return TextDecoder();
}

TextDecoder TextDecoder::for_table(std::optional<std::string_view> cpg, std::span<const uint8_t> dbf) {
  if (cpg) return from_cpg(cpg);
  if (dbf.size() >= 32) return from_ldid(dbf[29]);
  return TextDecoder();
}

std::string TextDecoder::decode(std::span<const uint8_t> bytes) const {
  switch (kind_) {
    case Kind::Latin1:
      if (kxbase::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return latin1(bytes);
    case Kind::Utf8:
      if (kxbase::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return utf8_lossy(bytes);
    case Kind::SingleByte: {
      std::string out;
      out.reserve(bytes.size());
      for (uint8_t b : bytes) out += (*table_)[b];
      return out;
    }
    case Kind::MultiByte:
      return iconv_decode(name_, bytes);
  }
  return latin1(bytes);
}

}  // namespace kxvector::dbase
