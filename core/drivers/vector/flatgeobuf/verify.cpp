// The checks follow the FlatBuffers verifier (flatbuffers 2.0): positions
// count from the buffer's start, alignment is checked against it, a
// region [at, at + len) must satisfy len < size and at <= size - len, and
// each table's depth counts from the root at 1. The FlatGeobuf schema fixes
// the fields: Feature {geometry: Geometry, properties: [ubyte], columns:
// [Column]}, Geometry {ends: [uint], xy, z, m, t: [double], tm: [ulong],
// type: ubyte, parts: [Geometry]}.
#include "core/drivers/vector/flatgeobuf/verify.h"

#include "base/byte_order.h"

namespace gorvex::drivers::flatgeobuf {

namespace {

constexpr uint64_t kMaxBuffer = (uint64_t{1} << 31) - 1;  // FLATBUFFERS_MAX_BUFFER_SIZE
constexpr int kMaxDepth = 64;

class Checker {
 public:
  Checker(const uint8_t* p, uint64_t size) : p_(p), size_(size) {}

  // Verifier::Verify(elem, len).
  bool fits(uint64_t at, uint64_t len) const { return len < size_ && at <= size_ - len; }
  // Verifier::Verify<T>(elem) for 2- and 4-byte scalars.
  bool fits_aligned(uint64_t at, uint64_t len) const { return at % len == 0 && fits(at, len); }

  // Verifier::VerifyOffset(at): the position the offset at `at` leads to, or 0.
  uint64_t target(uint64_t at) const {
    if (!fits_aligned(at, 4)) return 0;
    const uint32_t o = kxbase::load_le<uint32_t>(p_ + at);
    if (o == 0 || o > 0x7FFFFFFFu || !fits(at + o, 1)) return 0;
    return at + o;
  }

  // Verifier::VerifyVectorOrString of the vector at `at`.
  bool vector(uint64_t at, uint64_t elem) const {
    if (!fits_aligned(at, 4)) return false;
    const uint64_t n = kxbase::load_le<uint32_t>(p_ + at);
    if (n >= kMaxBuffer / elem) return false;
    return fits(at, 4 + elem * n);
  }

  // Table::VerifyTableStart at `at` (with VerifyComplexity's depth check);
  // sets the vtable for field().
  bool table_start(uint64_t at, int depth) {
    if (depth > kMaxDepth || !fits_aligned(at, 4)) return false;
    const int32_t back = kxbase::load_le<int32_t>(p_ + at);
    // The library's size_t arithmetic: a negative offset puts the vtable after the table.
    const uint64_t vt = at - static_cast<uint64_t>(static_cast<int64_t>(back));
    if (!fits_aligned(vt, 2)) return false;
    const uint16_t vsize = kxbase::load_le<uint16_t>(p_ + vt);
    if (vsize % 2 != 0 || !fits(vt, vsize)) return false;
    table_ = at;
    vtable_ = vt;
    vsize_ = vsize;
    return true;
  }
  // Table::GetOptionalFieldOffset of the current table.
  uint16_t field(uint16_t f) const { return f < vsize_ ? kxbase::load_le<uint16_t>(p_ + vtable_ + f) : 0; }

  // Table::VerifyOffset then Verifier::VerifyVector of an optional vector field.
  bool vector_field(uint16_t f, uint64_t elem, uint64_t* at = nullptr) const {
    const uint16_t fo = field(f);
    if (at) *at = 0;
    if (!fo) return true;
    const uint64_t v = target(table_ + fo);
    if (!v || !vector(v, elem)) return false;
    if (at) *at = v;
    return true;
  }

  bool geometry(uint64_t at, int depth) {
    if (!table_start(at, depth)) return false;
    uint64_t parts = 0;
    if (!vector_field(4, 4) || !vector_field(6, 8) || !vector_field(8, 8) || !vector_field(10, 8) ||
        !vector_field(12, 8) || !vector_field(14, 8))
      return false;
    if (const uint16_t fo = field(16); fo && !fits(table_ + fo, 1)) return false;
    if (!vector_field(18, 4, &parts)) return false;
    if (!parts) return true;
    // Verifier::VerifyVectorOfTables: each element leads to its table.
    const uint64_t n = kxbase::load_le<uint32_t>(p_ + parts);
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t e = parts + 4 + 4 * i;
      if (!geometry(e + kxbase::load_le<uint32_t>(p_ + e), depth + 1)) return false;
    }
    return true;
  }

  bool feature(uint64_t at) {
    if (!table_start(at, 1)) return false;
    uint64_t geometry_at = 0;
    if (const uint16_t fo = field(4)) {
      geometry_at = target(table_ + fo);
      if (!geometry_at) return false;
    }
    // A feature's own columns are left to the library's verifier.
    if (!vector_field(6, 1) || field(8) != 0) return false;
    return !geometry_at || geometry(geometry_at, 2);
  }

 private:
  const uint8_t* p_;
  uint64_t size_;
  uint64_t table_ = 0, vtable_ = 0;
  uint16_t vsize_ = 0;
};

}  // namespace

bool feature_shown_valid(std::span<const uint8_t> buf) {
  const uint64_t size = buf.size();
  // VerifySizePrefixedBuffer: the prefix, the length it gives, the least
  // buffer and the root offset (FLATBUFFERS_MIN_BUFFER_SIZE is 12 bytes).
  if (size >= kMaxBuffer || size < 12 || kxbase::load_le<uint32_t>(buf.data()) != size - 4) return false;
  Checker c(buf.data(), size);
  const uint64_t root = c.target(4);
  return root && c.feature(root);
}

}  // namespace gorvex::drivers::flatgeobuf
