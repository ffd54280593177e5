#include "projection_lib/ellipsoid.h"

#include <array>
#include <cmath>
#include <string>

namespace kxprojection {

namespace {

// f is stored as exactly 1 / (inverse flattening); the other constants are
// the stored values themselves, several of which differ in their last digits
// from what from_a_inv_f would compute. Never recompute them.
constexpr std::array<Ellipsoid, 17> kEllipsoids = {{
    {"WGS 84", 6378137, 6356752.314245179, 1 / 298.257223563, 0.006694379990141317,
     0.081819190842622, 0.006739496742276437},
    {"WGS 72", 6378135, 6356750.520016094, 1 / 298.26, 0.006694317778266722, 0.08181881066274871,
     0.006739433689026622},
    {"GRS 80", 6378137, 6356752.314140347, 1 / 298.257222101, 0.00669438002290088,
     0.081819191042816, 0.00673949677547869},
    {"GRS 67", 6378160, 6356774.516090714, 1 / 298.247167427, 0.006694605328567654,
     0.08182056788221195, 0.006739725128324819},
    {"IAU 1976", 6378140, 6356755.288157528, 1 / 298.257, 0.006694384999587966,
     0.08181922145552337, 0.006739501819473361},
    {"Sphere", 6371000, 6371000, 0, 0, 0, 0},
    {"Bessel 1841", 6377397.155, 6356078.962818189, 1 / 299.1528128, 0.00667437223061402,
     0.081696831215268, 0.00671921879871695},
    {"Fischer 1960", 6378166, 6356784.283607107, 1 / 298.3, 0.006693421622965943,
     0.08181333401693115, 0.006738525414683491},
    {"Helmert 1906", 6378200, 6356818.169627891, 1 / 298.3, 0.006693421622965943,
     0.08181333401693115, 0.006738525414683491},
    {"Airy 1830", 6377563.396, 6356256.909237285, 1 / 299.3249646, 0.006670539761597337,
     0.08167337387414139, 0.006715334910116594},
    {"Clarke 1866", 6378206.4, 6356583.8, 1 / 294.9786982, 0.006768657997291135,
     0.082271854223003, 0.00681478494591549},
    {"Clarke 1880 (RGS)", 6378249.145, 6356514.8695497755, 1 / 293.465, 0.006803511282849064,
     0.08248340004418504, 0.006850116125195659},
    {"Airy 1830 Modified", 6377340.189, 6356034.447938535, 1 / 299.3249646,
     0.006670540074149133, 0.08167337578784092, 0.006715335227302461},
    {"Everest 1830", 6377276.345, 6356075.41314024, 1 / 300.8017, 0.006637846630199688,
     0.0814729809826527, 0.00668220206264352},
    {"Krassowsky 1940", 6378245, 6356863.018773047, 1 / 298.3, 0.006693421622965943,
     0.08181333401693118, 0.006738525414683474},
    {"International 1924", 6378388, 6356911.946127947, 1 / 297.0, 0.00672267002233332,
     0.081991889979165, 0.00676817019722417},
    {"Australian National Spheroid", 6378160, 6356774.719195305, 1 / 298.25,
     0.006694541854587637, 0.08182017999605988, 0.006739660795871321},
}};

struct Key {
  std::string_view key;
  size_t row;
};

// Normalised keys; the first match wins.
constexpr std::array<Key, 31> kKeys = {{
    {"wgs84", 0},          {"wgs72", 1},
    {"grs80", 2},          {"grs67", 3},
    {"iau76", 4},          {"iau1976", 4},
    {"sphere", 5},         {"bessel", 6},
    {"bessel1841", 6},     {"fischer", 7},
    {"fischer1960", 7},    {"helmert", 8},
    {"helmert1906", 8},    {"airy", 9},
    {"airy1830", 9},       {"clarke1866", 10},
    {"clarke1880", 11},    {"clarke1880rgs", 11},
    {"airy1830mod", 12},   {"airymodified", 12},
    {"airy1830modified", 12}, {"everest", 13},
    {"everest1830", 13},   {"krassowsky", 14},
    {"krassovsky", 14},    {"krassowsky1940", 14},
    {"krassovsky1940", 14}, {"international", 15},
    {"international1924", 15}, {"hayford", 15},
    {"ans", 16},
}};
constexpr std::string_view kAnsLong = "australiannationalspheroid";

// Decodes one UTF-8 code point at s[i]; returns its length (1 for a stray
// byte, which then counts as neither letter nor digit).
size_t utf8_length(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  return n;
}

// Keeps letters and digits, lower-cases ASCII A–Z. A non-ASCII character is
// kept as it is when it is alphabetic; no accepted key holds one, so any
// kept non-ASCII character only has to make the text match nothing, and
// dropping a non-letter would be the only way to reach a key. Non-ASCII
// punctuation (for example «») is dropped by this test: code points below
// U+00C0 other than the letters ª µ º are symbols or punctuation.
std::string normalise(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_length(s, i);
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (n == 1) {
      if (c < 0x80 && std::isalnum(c)) out.push_back(static_cast<char>(std::tolower(c)));
    } else {
      // Two-byte sequences below U+00C0 (lead bytes C2) are Latin-1
      // punctuation and symbols except ª (AA), µ (B5), º (BA) and the
      // superscript digits ² ³ ¹ (B2, B3, B9) and fractions ¼ ½ ¾ (BC–BE),
      // which are letters or numbers. Everything else non-ASCII is treated as
      // a letter: it stays, so the text cannot match an ASCII key.
      bool keep = true;
      if (c == 0xC2 && n == 2) {
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        keep = d == 0xAA || d == 0xB5 || d == 0xBA || d == 0xB2 || d == 0xB3 || d == 0xB9 ||
               (d >= 0xBC && d <= 0xBE);
      } else if (c == 0xE2 && n == 3) {
        // General punctuation, arrows, math operators, box drawing
        // (U+2000–U+2BFF) are not letters or digits, except the
        // letterlike block U+2100–U+214F and number forms U+2150–U+218F.
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        keep = d == 0x84 || d == 0x85 || d == 0x86;
      } else if (c == 0xE3 && n == 3 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        keep = false;  // CJK symbols and punctuation U+3000–U+303F
      }
      if (keep) out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

Ellipsoid Ellipsoid::from_a_inv_f(std::string_view name, double a, double rf) {
  const double f = 1.0 / rf;
  const double e2 = 2 * f - f * f;
  return Ellipsoid{name, a, a * (1 - f), f, e2, std::sqrt(e2), e2 / (1 - e2)};
}

Ellipsoid Ellipsoid::sphere(double r) { return Ellipsoid{"Sphere", r, r, 0, 0, 0, 0}; }

Ellipsoid Ellipsoid::wgs84() { return kEllipsoids[0]; }

std::optional<Ellipsoid> Ellipsoid::from_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string key = normalise(name);
  if (key.empty()) return std::nullopt;
  for (const Key& k : kKeys) {
    if (k.key == key) return kEllipsoids[k.row];
  }
  if (key == kAnsLong) return kEllipsoids[16];
  return std::nullopt;
}

}  // namespace kxprojection
