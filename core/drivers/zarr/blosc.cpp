#include "core/drivers/zarr/blosc.h"

#include <lz4.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_order.h"
#include "core/drivers/zarr/codecs.h"

namespace gorvex::drivers::zarr {
namespace {

constexpr uint8_t kByteShuffle = 0x01;
constexpr uint8_t kMemcpyed = 0x02;
constexpr uint8_t kBitShuffle = 0x04;
constexpr uint8_t kDontSplit = 0x10;


Error corrupt() { return zarr_error("BloscLZ: corrupt stream"); }

// Elements of TS bytes out of TS planes of ne bytes each (plane b holds
// byte b of every element).
template <size_t TS>
void unshuffle_fixed(const uint8_t* in, uint8_t* out, size_t ne) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen elements a round: the planes' bytes interleaved by unpacking,
  // pairs of planes, then pairs of pairs.
  if constexpr (TS == 2 || TS == 4 || TS == 8) {
    for (; i + 16 <= ne; i += 16) {
      __m128i v[TS];
      for (size_t b = 0; b < TS; ++b) v[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + b * ne + i));
      __m128i* dst = reinterpret_cast<__m128i*>(out + i * TS);
      if constexpr (TS == 2) {
        _mm_storeu_si128(dst, _mm_unpacklo_epi8(v[0], v[1]));
        _mm_storeu_si128(dst + 1, _mm_unpackhi_epi8(v[0], v[1]));
      } else if constexpr (TS == 4) {
        const __m128i a = _mm_unpacklo_epi8(v[0], v[1]), b = _mm_unpackhi_epi8(v[0], v[1]);
        const __m128i c = _mm_unpacklo_epi8(v[2], v[3]), d = _mm_unpackhi_epi8(v[2], v[3]);
        _mm_storeu_si128(dst, _mm_unpacklo_epi16(a, c));
        _mm_storeu_si128(dst + 1, _mm_unpackhi_epi16(a, c));
        _mm_storeu_si128(dst + 2, _mm_unpacklo_epi16(b, d));
        _mm_storeu_si128(dst + 3, _mm_unpackhi_epi16(b, d));
      } else {
        __m128i p[8], q[8];
        for (size_t k = 0; k < 4; ++k) {
          p[2 * k] = _mm_unpacklo_epi8(v[2 * k], v[2 * k + 1]);
          p[2 * k + 1] = _mm_unpackhi_epi8(v[2 * k], v[2 * k + 1]);
        }
        // p[0], p[2], p[4], p[6]: byte pairs (0,1), (2,3), (4,5), (6,7) of elements 0-7; odd ones of 8-15.
        for (size_t h = 0; h < 2; ++h) {
          q[4 * h] = _mm_unpacklo_epi16(p[h], p[2 + h]);
          q[4 * h + 1] = _mm_unpackhi_epi16(p[h], p[2 + h]);
          q[4 * h + 2] = _mm_unpacklo_epi16(p[4 + h], p[6 + h]);
          q[4 * h + 3] = _mm_unpackhi_epi16(p[4 + h], p[6 + h]);
        }
        for (size_t h = 0; h < 2; ++h) {
          _mm_storeu_si128(dst + 4 * h, _mm_unpacklo_epi32(q[4 * h], q[4 * h + 2]));
          _mm_storeu_si128(dst + 4 * h + 1, _mm_unpackhi_epi32(q[4 * h], q[4 * h + 2]));
          _mm_storeu_si128(dst + 4 * h + 2, _mm_unpacklo_epi32(q[4 * h + 1], q[4 * h + 3]));
          _mm_storeu_si128(dst + 4 * h + 3, _mm_unpackhi_epi32(q[4 * h + 1], q[4 * h + 3]));
        }
      }
    }
  }
#endif
  for (; i < ne; ++i)
    for (size_t b = 0; b < TS; ++b) out[i * TS + b] = in[b * ne + i];
}

void byte_unshuffle(const uint8_t* in, uint8_t* out, size_t bsize, size_t typesize) {
  const size_t ne = bsize / typesize;
  switch (typesize) {
    case 2: unshuffle_fixed<2>(in, out, ne); break;
    case 4: unshuffle_fixed<4>(in, out, ne); break;
    case 8: unshuffle_fixed<8>(in, out, ne); break;
    default:
      for (size_t b = 0; b < typesize; ++b) {
        const uint8_t* src = in + b * ne;
        for (size_t i = 0; i < ne; ++i) out[i * typesize + b] = src[i];
      }
  }
  const size_t done = ne * typesize;
  std::memcpy(out + done, in + done, bsize - done);
}

// The 8 x 8 bit matrix whose row r is byte r of `x` (column c its bit c),
// transposed: byte c of the result holds bit c of every row.
static_assert(std::endian::native == std::endian::little, "a transposed word is stored as its bytes in order");
inline uint64_t transpose_bits(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

#if defined(__SSE2__)
// transpose_bits on both 64-bit lanes.
inline __m128i transpose_bits2(__m128i x) {
  const __m128i m7 = _mm_set1_epi64x(0x00AA00AA00AA00AAll), m14 = _mm_set1_epi64x(0x0000CCCC0000CCCCll),
                m28 = _mm_set1_epi64x(0x00000000F0F0F0F0ll);
  __m128i t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 7)), m7);
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 7)));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 14)), m14);
  x = _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 14)));
  t = _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, 28)), m28);
  return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, 28)));
}
#endif

// Byte b of every eight elements from the eight bit planes of that byte
// (`stride` bytes apart): group g's word gathers byte g of each plane, and
// its bit transpose holds the group's eight bytes. Groups [0, groups).
void bit_planes_to_bytes(const uint8_t* planes, size_t stride, uint8_t* dst, size_t groups) {
  size_t g = 0;
#if defined(__SSE2__)
  // Sixteen groups a round: the planes' bytes interleaved into one word per
  // group by unpacking (as the 8-byte unshuffle does), then transposed.
  for (; g + 16 <= groups; g += 16) {
    __m128i v[8];
    for (size_t k = 0; k < 8; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + k * stride + g));
    __m128i a[8], c[8];
    for (size_t k = 0; k < 4; ++k) {
      a[2 * k] = _mm_unpacklo_epi8(v[2 * k], v[2 * k + 1]);      // groups 0-7, planes 2k, 2k+1
      a[2 * k + 1] = _mm_unpackhi_epi8(v[2 * k], v[2 * k + 1]);  // groups 8-15
    }
    for (size_t h = 0; h < 2; ++h) {
      c[4 * h] = _mm_unpacklo_epi16(a[h], a[2 + h]);          // planes 0-3 of groups 8h + 0-3
      c[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[2 + h]);      // 8h + 4-7
      c[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]);  // planes 4-7 of 8h + 0-3
      c[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]);  // 8h + 4-7
    }
    __m128i* out = reinterpret_cast<__m128i*>(dst + 8 * g);
    for (size_t h = 0; h < 2; ++h) {
      _mm_storeu_si128(out + 4 * h, transpose_bits2(_mm_unpacklo_epi32(c[4 * h], c[4 * h + 2])));
      _mm_storeu_si128(out + 4 * h + 1, transpose_bits2(_mm_unpackhi_epi32(c[4 * h], c[4 * h + 2])));
      _mm_storeu_si128(out + 4 * h + 2, transpose_bits2(_mm_unpacklo_epi32(c[4 * h + 1], c[4 * h + 3])));
      _mm_storeu_si128(out + 4 * h + 3, transpose_bits2(_mm_unpackhi_epi32(c[4 * h + 1], c[4 * h + 3])));
    }
  }
#endif
  for (; g < groups; ++g) {
    uint64_t x = 0;
    for (size_t k = 0; k < 8; ++k) x |= uint64_t{planes[k * stride + g]} << (8 * k);
    x = transpose_bits(x);
    std::memcpy(dst + 8 * g, &x, 8);  // byte j: element 8g + j (little-endian)
  }
}

void bit_unshuffle(const uint8_t* in, uint8_t* out, size_t bsize, size_t typesize, uint8_t version) {
  const size_t ne = bsize / typesize;
  if (version <= 2 && ne % 8 != 0) {
    std::memcpy(out, in, bsize);
    return;
  }
  const size_t ne8 = ne / 8 * 8;
  // Bit q of the block is bit (b*8 + k) of element i with q = (b*8+k)*ne8 + i:
  // the eight planes of byte b give, for every eight elements, one byte
  // each (bit j: element i + j), an 8 x 8 bit matrix whose transpose is
  // byte b of those eight elements. The bytes go to planes of bytes first,
  // which the byte unshuffle then interleaves.
  const size_t plane_bytes = ne8 / 8;
  thread_local std::vector<uint8_t> bytes;
  if (bytes.size() < ne8 * typesize) bytes.resize(ne8 * typesize);
  for (size_t b = 0; b < typesize; ++b)
    bit_planes_to_bytes(in + b * 8 * plane_bytes, plane_bytes, bytes.data() + b * ne8, plane_bytes);
  byte_unshuffle(bytes.data(), out, ne8 * typesize, typesize);
  std::memcpy(out + ne8 * typesize, in + ne8 * typesize, bsize - ne8 * typesize);
}

// The inner stream decoded into dst[0, neblock); the bytes it gave.
Result<size_t> inner_decode(unsigned code, const uint8_t* p, size_t c, size_t neblock, uint8_t* dst) {
  switch (code) {
    case 0: {
      KX_ASSIGN_OR_RETURN(std::vector<uint8_t> d, blosclz_decompress(p, c, neblock, neblock));
      const size_t n = std::min(d.size(), neblock);
      std::memcpy(dst, d.data(), n);
      return n;
    }
    case 1: {
      if (c > static_cast<size_t>(INT_MAX) || neblock > static_cast<size_t>(INT_MAX))
        return kxbase::Err(zarr_error("Blosc LZ4: block too large"));
      const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(p), reinterpret_cast<char*>(dst),
                                          static_cast<int>(c), static_cast<int>(neblock));
      if (got < 0) return kxbase::Err(zarr_error("Blosc LZ4: corrupt block"));
      return static_cast<size_t>(got);
    }
    case 3: {
      KX_ASSIGN_OR_RETURN(Bounded d, inflate_bounded(p, c, false, neblock));
      std::memcpy(dst, d.bytes.data(), d.bytes.size());
      return d.bytes.size();
    }
    case 4:
      return zstd_decode_to(p, c, dst, neblock);
    default:
      return kxbase::Err(Error::unsupported("Blosc compressor " + std::to_string(code) + " is not supported"));
  }
}

}  // namespace

Result<std::vector<uint8_t>> blosclz_decompress(const uint8_t* s, size_t n, size_t expected, size_t cap) {
  if (n == 0) return kxbase::Err(corrupt());
  std::vector<uint8_t> out;
  out.reserve(std::min<size_t>(expected, 1u << 26));
  size_t ip = 1;
  uint32_t ctrl = s[0] & 31u;
  for (;;) {
    if (ctrl < 32) {
      const size_t run = ctrl + 1;
      if (ip + run > n) return kxbase::Err(corrupt());
      out.insert(out.end(), s + ip, s + ip + run);
      ip += run;
    } else {
      size_t len = (ctrl >> 5) - 1;
      if (len == 6) {
        uint8_t code;
        do {
          if (ip >= n) return kxbase::Err(corrupt());
          code = s[ip++];
          len += code;
        } while (code == 255);
      }
      if (ip >= n) return kxbase::Err(corrupt());
      const uint8_t code = s[ip++];
      size_t distance = (ctrl & 31u) * 256u + code + 1u;
      if (code == 255 && (ctrl & 31u) == 31u) {
        if (ip + 2 > n) return kxbase::Err(corrupt());
        distance = (static_cast<size_t>(s[ip]) << 8 | s[ip + 1]) + 8192u;
        ip += 2;
      }
      if (distance > out.size()) return kxbase::Err(corrupt());
      // Overlapping copies repeat a pattern, so the bytes go one at a time.
      const size_t count = len + 3;
      size_t from = out.size() - distance;
      for (size_t i = 0; i < count; ++i) out.push_back(out[from++]);
    }
    if (out.size() >= cap) break;  // the caller keeps only `cap` bytes
    if (ip >= n) break;
    ctrl = s[ip++];
  }
  return out;
}

Result<void> blosc_decompress_into(const uint8_t* b, size_t L, uint64_t limit, std::vector<uint8_t>& result) {
  if (L <= 15) return kxbase::Err(zarr_error("Blosc: truncated header"));
  const uint8_t version = b[0];
  const uint8_t flags = b[2];
  const size_t typesize = b[3] == 0 ? 1 : b[3];
  const uint64_t nbytes = kxbase::load_le<uint32_t>(b + 4);
  const uint64_t blocksize = kxbase::load_le<uint32_t>(b + 8) == 0 ? 1 : kxbase::load_le<uint32_t>(b + 8);
  if (nbytes > limit) return kxbase::Err(zarr_error("decoded data exceed " + std::to_string(limit) + " bytes"));
  if (flags & kMemcpyed) {
    if (L < nbytes + 16) return kxbase::Err(zarr_error("Blosc: truncated data"));
    result.assign(b + 16, b + 16 + nbytes);
    return {};
  }
  // Streams never give more than their share, so the blocks fit in nbytes;
  // `at` is where the next bytes go (a short stream moves the later ones
  // up, as appending would), and the result is cut there at the end.
  result.resize(nbytes);
  size_t at = 0;
  if (nbytes == 0) return {};
  const uint64_t nblocks = (nbytes + blocksize - 1) / blocksize;
  const bool split_ok = !(flags & kDontSplit) && b[3] < 17;
  const unsigned code = flags >> 5;
  thread_local std::vector<uint8_t> shuffled;
  for (uint64_t j = 0; j < nblocks; ++j) {
    if (j >= (L - 16) / 4) return kxbase::Err(zarr_error("Blosc: truncated block offsets"));
    size_t p = kxbase::load_le<uint32_t>(b + 16 + j * 4);
    const size_t bsize = static_cast<size_t>(std::min<uint64_t>(blocksize, nbytes - j * blocksize));
    const bool leftover = bsize < blocksize;
    const size_t nsplits = split_ok && blocksize / typesize >= 128 && !leftover ? typesize : 1;
    const size_t neblock = bsize / nsplits;
    const bool byte_shuffle = (flags & kByteShuffle) && typesize > 1;
    const bool bit_shuffle = !(flags & kByteShuffle) && (flags & kBitShuffle) && bsize >= typesize;
    // An unshuffled block's streams decode straight into the result; a
    // shuffled one's into a buffer of their own first.
    const bool shuffle = byte_shuffle || bit_shuffle;
    if (shuffle && shuffled.size() < bsize) shuffled.resize(bsize);
    uint8_t* block = shuffle ? shuffled.data() : result.data() + at;
    size_t got = 0;
    for (size_t s = 0; s < nsplits; ++s) {
      if (p > L || L - p < 4) return kxbase::Err(zarr_error("Blosc: truncated block"));
      const size_t c = kxbase::load_le<uint32_t>(b + p);
      if (L - p - 4 < c) return kxbase::Err(zarr_error("Blosc: truncated stream"));
      const uint8_t* stream = b + p + 4;
      if (c == neblock) {
        std::memcpy(block + got, stream, c);
        got += c;
      } else {
        KX_ASSIGN_OR_RETURN(const size_t n, inner_decode(code, stream, c, neblock, block + got));
        got += n;
      }
      p += 4 + c;
    }
    if (shuffle) {
      // A block that decoded short cannot be unshuffled.
      if (got < bsize) return kxbase::Err(zarr_error("Blosc: truncated block"));
      if (byte_shuffle) byte_unshuffle(block, result.data() + at, bsize, typesize);
      else bit_unshuffle(block, result.data() + at, bsize, typesize, version);
      got = bsize;
    }
    at += got;
  }
  result.resize(at);
  return {};
}

Result<std::vector<uint8_t>> blosc_decompress(const uint8_t* b, size_t L, uint64_t limit) {
  std::vector<uint8_t> result;
  KX_RETURN_IF_ERROR(blosc_decompress_into(b, L, limit, result));
  return result;
}

}  // namespace gorvex::drivers::zarr
