// PackBits after Apple Technical Note TN1023 (also TIFF 6.0, section 9).
// Header byte n: 0..127 copies the next n + 1 bytes, -1..-127 repeats the
// next byte 1 - n times, -128 is skipped.
#include <cstring>

#include "core/geotiff/codecs.h"

namespace gorvex::geotiff::codec {

std::vector<uint8_t> packbits_encode(std::span<const uint8_t> in) {
  const size_t n = in.size();
  std::vector<uint8_t> out;
  out.reserve(n + n / 128 + 1);
  size_t p = 0;
  while (p < n) {
    if (n - p >= 2) {
      size_t run = 1;
      while (p + run < n && run < 128 && in[p + run] == in[p]) ++run;
      if (run >= 3) {
        out.push_back(static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(run))));
        out.push_back(in[p]);
        p += run;
        continue;
      }
    }
    // A literal runs up to the next run of three equal bytes.
    size_t len = 0;
    const size_t limit = std::min<size_t>(128, n - p);
    while (len < limit) {
      size_t j = p + len;
      if (j + 2 < n && in[j] == in[j + 1] && in[j] == in[j + 2]) break;
      ++len;
    }
    if (len == 0) len = 1;  // unreachable: a run of three starts with a run
    out.push_back(static_cast<uint8_t>(len - 1));
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(p),
               in.begin() + static_cast<ptrdiff_t>(p + len));
    p += len;
  }
  return out;
}

CodecResult<size_t> packbits_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const size_t max_out = out.size();
  size_t o = 0, p = 0;
  while (p < in.size() && o < max_out) {
    const int8_t h = static_cast<int8_t>(in[p++]);
    if (h >= 0) {
      const size_t len = static_cast<size_t>(h) + 1;
      if (in.size() - p < len) return kxbase::Err(CodecError{"PackBits literal runs past the end of the data"});
      const size_t keep = std::min(len, max_out - o);
      std::memcpy(out.data() + o, in.data() + p, keep);
      o += keep;
      p += len;
    } else if (h != -128) {
      if (p >= in.size()) return kxbase::Err(CodecError{"PackBits run runs past the end of the data"});
      const size_t len = static_cast<size_t>(1 - h);
      const size_t keep = std::min(len, max_out - o);
      std::memset(out.data() + o, in[p++], keep);
      o += keep;
    }
  }
  return o;
}

CodecResult<std::vector<uint8_t>> packbits_decode(std::span<const uint8_t> in, size_t max_out) {
  std::vector<uint8_t> out(max_out);
  KX_ASSIGN_OR_RETURN(size_t n, packbits_decode_into(in, out));
  out.resize(n);
  return out;
}

}  // namespace gorvex::geotiff::codec
