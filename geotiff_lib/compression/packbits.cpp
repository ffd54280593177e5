// PackBits after Apple Technical Note TN1023 (also TIFF 6.0, section 9).
// Header byte n: 0..127 copies the next n + 1 bytes, -1..-127 repeats the
// next byte 1 - n times, -128 is skipped.
#include <cstring>
#include <string>

#include "geotiff_lib/compression/byte_codecs.h"

namespace kxgeotiff::compression {

std::vector<uint8_t> packbits_encode(std::span<const uint8_t> in, size_t min_run) {
  if (min_run < 2) min_run = 2;
  const size_t n = in.size();
  std::vector<uint8_t> out;
  out.reserve(n + n / 128 + 1);
  // Whether a repeat packet starts at j.
  auto run_starts = [&](size_t j) {
    if (n - j < min_run) return false;
    for (size_t k = 1; k < min_run; ++k)
      if (in[j + k] != in[j]) return false;
    return true;
  };
  size_t p = 0;
  while (p < n) {
    size_t run = 1;
    while (p + run < n && run < 128 && in[p + run] == in[p]) ++run;
    if (run >= min_run) {
      out.push_back(static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(run))));
      out.push_back(in[p]);
      p += run;
      continue;
    }
    // A literal: its first byte, then every byte that does not start a run,
    // at most 128 in all.
    size_t len = 1;
    const size_t limit = std::min<size_t>(128, n - p);
    while (len < limit && !run_starts(p + len)) ++len;
    out.push_back(static_cast<uint8_t>(len - 1));
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(p), in.begin() + static_cast<ptrdiff_t>(p + len));
    p += len;
  }
  return out;
}

CodecResult<size_t> packbits_decode_runs(std::span<const uint8_t> in, std::span<uint8_t> out, size_t stop_at) {
  const size_t cap = out.size();
  size_t o = 0, p = 0;
  while (p < in.size() && o < stop_at && o < cap) {
    const int8_t h = static_cast<int8_t>(in[p]);
    if (h == -128) {
      ++p;
    } else if (h >= 0) {
      const size_t len = static_cast<size_t>(h) + 1;
      if (in.size() - p - 1 < len)
        return kxbase::Err(CodecError{"Literal run extends beyond input (need " + std::to_string(len) +
                                      " bytes at offset " + std::to_string(p + 1) + ")"});
      const size_t keep = std::min(len, cap - o);
      std::memcpy(out.data() + o, in.data() + p + 1, keep);
      o += keep;
      p += 1 + len;
    } else {
      if (p + 1 >= in.size()) return kxbase::Err(CodecError{"Replicate run at end of input"});
      const size_t len = static_cast<size_t>(1 - h);
      const size_t keep = std::min(len, cap - o);
      std::memset(out.data() + o, in[p + 1], keep);
      o += keep;
      p += 2;
    }
  }
  return o;
}

CodecResult<size_t> packbits_decode_into(std::span<const uint8_t> in, std::span<uint8_t> out) {
  return packbits_decode_runs(in, out, out.size());
}

CodecResult<std::vector<uint8_t>> packbits_decode(std::span<const uint8_t> in, size_t max_out) {
  std::vector<uint8_t> out(max_out);
  KX_ASSIGN_OR_RETURN(size_t n, packbits_decode_into(in, out));
  out.resize(n);
  return out;
}

}  // namespace kxgeotiff::compression
