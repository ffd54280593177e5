#include "core/drivers/zarr/blosc.h"

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/byte_order.h"
#include "core/drivers/zarr/codecs.h"

namespace gorvex::drivers::zarr {
namespace {

constexpr uint8_t kByteShuffle = 0x01;
constexpr uint8_t kMemcpyed = 0x02;
constexpr uint8_t kBitShuffle = 0x04;
constexpr uint8_t kDontSplit = 0x10;


Error corrupt() { return zarr_error("BloscLZ: corrupt stream"); }

void byte_unshuffle(const uint8_t* in, uint8_t* out, size_t bsize, size_t typesize) {
  const size_t ne = bsize / typesize;
  for (size_t b = 0; b < typesize; ++b) {
    const uint8_t* src = in + b * ne;
    for (size_t i = 0; i < ne; ++i) out[i * typesize + b] = src[i];
  }
  const size_t done = ne * typesize;
  std::memcpy(out + done, in + done, bsize - done);
}

void bit_unshuffle(const uint8_t* in, uint8_t* out, size_t bsize, size_t typesize, uint8_t version) {
  const size_t ne = bsize / typesize;
  if (version <= 2 && ne % 8 != 0) {
    std::memcpy(out, in, bsize);
    return;
  }
  const size_t ne8 = ne / 8 * 8;
  std::memset(out, 0, ne8 * typesize);
  // Bit q of the block is bit (b*8 + k) of element i with q = (b*8+k)*ne8 + i.
  for (size_t b = 0; b < typesize; ++b)
    for (size_t k = 0; k < 8; ++k) {
      const size_t row = (b * 8 + k) * ne8;  // bit offset of this plane
      const uint8_t* plane = in + row / 8;   // ne8 is a multiple of 8, so planes start on bytes
      for (size_t i = 0; i < ne8; i += 8) {
        const uint8_t bits = plane[i / 8];
        if (!bits) continue;
        for (size_t j = 0; j < 8; ++j)
          if (bits >> j & 1) out[(i + j) * typesize + b] |= static_cast<uint8_t>(1u << k);
      }
    }
  std::memcpy(out + ne8 * typesize, in + ne8 * typesize, bsize - ne8 * typesize);
}

// The inner stream decoded into `out` (appending at most `neblock` bytes).
Result<void> inner_decode(unsigned code, const uint8_t* p, size_t c, size_t neblock, std::vector<uint8_t>& out) {
  switch (code) {
    case 0: {
      KX_ASSIGN_OR_RETURN(std::vector<uint8_t> d, blosclz_decompress(p, c, neblock, neblock));
      out.insert(out.end(), d.begin(), d.begin() + static_cast<ptrdiff_t>(std::min(d.size(), neblock)));
      return {};
    }
    case 1: {
      if (c > static_cast<size_t>(INT_MAX) || neblock > static_cast<size_t>(INT_MAX))
        return kxbase::Err(zarr_error("Blosc LZ4: block too large"));
      const size_t at = out.size();
      out.resize(at + neblock);
      const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(p), reinterpret_cast<char*>(out.data() + at),
                                          static_cast<int>(c), static_cast<int>(neblock));
      if (got < 0) return kxbase::Err(zarr_error("Blosc LZ4: corrupt block"));
      out.resize(at + static_cast<size_t>(got));
      return {};
    }
    case 3: {
      KX_ASSIGN_OR_RETURN(Bounded d, inflate_bounded(p, c, false, neblock));
      out.insert(out.end(), d.bytes.begin(), d.bytes.end());
      return {};
    }
    case 4: {
      KX_ASSIGN_OR_RETURN(Bounded d, zstd_decode(p, c, neblock));
      out.insert(out.end(), d.bytes.begin(), d.bytes.end());
      return {};
    }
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

Result<std::vector<uint8_t>> blosc_decompress(const uint8_t* b, size_t L, uint64_t limit) {
  if (L <= 15) return kxbase::Err(zarr_error("Blosc: truncated header"));
  const uint8_t version = b[0];
  const uint8_t flags = b[2];
  const size_t typesize = b[3] == 0 ? 1 : b[3];
  const uint64_t nbytes = kxbase::load_le<uint32_t>(b + 4);
  const uint64_t blocksize = kxbase::load_le<uint32_t>(b + 8) == 0 ? 1 : kxbase::load_le<uint32_t>(b + 8);
  if (nbytes > limit) return kxbase::Err(zarr_error("decoded data exceed " + std::to_string(limit) + " bytes"));
  if (flags & kMemcpyed) {
    if (L < nbytes + 16) return kxbase::Err(zarr_error("Blosc: truncated data"));
    return std::vector<uint8_t>(b + 16, b + 16 + nbytes);
  }
  std::vector<uint8_t> result;
  if (nbytes == 0) return result;
  result.reserve(nbytes);
  const uint64_t nblocks = (nbytes + blocksize - 1) / blocksize;
  const bool split_ok = !(flags & kDontSplit) && b[3] < 17;
  const unsigned code = flags >> 5;
  std::vector<uint8_t> block, shuffled;
  for (uint64_t j = 0; j < nblocks; ++j) {
    if (j >= (L - 16) / 4) return kxbase::Err(zarr_error("Blosc: truncated block offsets"));
    size_t p = kxbase::load_le<uint32_t>(b + 16 + j * 4);
    const size_t bsize = static_cast<size_t>(std::min<uint64_t>(blocksize, nbytes - j * blocksize));
    const bool leftover = bsize < blocksize;
    const size_t nsplits = split_ok && blocksize / typesize >= 128 && !leftover ? typesize : 1;
    const size_t neblock = bsize / nsplits;
    block.clear();
    for (size_t s = 0; s < nsplits; ++s) {
      if (p > L || L - p < 4) return kxbase::Err(zarr_error("Blosc: truncated block"));
      const size_t c = kxbase::load_le<uint32_t>(b + p);
      if (L - p - 4 < c) return kxbase::Err(zarr_error("Blosc: truncated stream"));
      const uint8_t* stream = b + p + 4;
      if (c == neblock) block.insert(block.end(), stream, stream + c);
      else KX_RETURN_IF_ERROR(inner_decode(code, stream, c, neblock, block));
      p += 4 + c;
    }
    const bool byte_shuffle = (flags & kByteShuffle) && typesize > 1;
    const bool bit_shuffle = !(flags & kByteShuffle) && (flags & kBitShuffle) && bsize >= typesize;
    if (byte_shuffle || bit_shuffle) {
      // A block that decoded short cannot be unshuffled.
      if (block.size() < bsize) return kxbase::Err(zarr_error("Blosc: truncated block"));
      shuffled.resize(bsize);
      if (byte_shuffle) byte_unshuffle(block.data(), shuffled.data(), bsize, typesize);
      else bit_unshuffle(block.data(), shuffled.data(), bsize, typesize, version);
      result.insert(result.end(), shuffled.begin(), shuffled.end());
    } else {
      result.insert(result.end(), block.begin(), block.end());
    }
  }
  return result;
}

}  // namespace gorvex::drivers::zarr
