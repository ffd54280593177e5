// The FlatGeobuf header table, verified with the FlatBuffers verifier over
// hand-written table descriptions of the header schema (Header, Column, Crs),
// so that no generated code is needed for the few fields read here.
#include <flatbuffers/flatbuffers.h>

#include <cstring>

#include "vector_lib/registry/flatgeobuf_support.h"

namespace kxvector::flatgeobuf {
namespace {

using flatbuffers::String;
using flatbuffers::Vector;
using flatbuffers::Verifier;

// Field slots (vtable offsets) of the header schema.
namespace column {
constexpr uint16_t kName = 4, kType = 6, kTitle = 8, kDescription = 10, kWidth = 12, kPrecision = 14, kScale = 16,
                   kNullable = 18, kUnique = 20, kPrimaryKey = 22, kMetadata = 24;
}
namespace crs {
constexpr uint16_t kOrg = 4, kCode = 6, kName = 8, kDescription = 10, kWkt = 12, kCodeString = 14;
}
namespace header {
constexpr uint16_t kName = 4, kEnvelope = 6, kGeometryType = 8, kHasZ = 10, kHasM = 12, kHasT = 14, kHasTm = 16,
                   kColumns = 18, kFeaturesCount = 20, kIndexNodeSize = 22, kCrs = 24, kTitle = 26,
                   kDescription = 28, kMetadata = 30;
}

struct TableView : private flatbuffers::Table {
  bool string(Verifier& v, uint16_t slot, bool required = false) const {
    return (required ? VerifyOffsetRequired(v, slot) : VerifyOffset(v, slot)) &&
           v.VerifyString(GetPointer<const String*>(slot));
  }
  template <class T>
  bool scalar(Verifier& v, uint16_t slot) const {
    return VerifyField<T>(v, slot, sizeof(T));
  }
  bool start(Verifier& v) const { return VerifyTableStart(v); }
  template <class T>
  T get(uint16_t slot, T fallback) const {
    return GetField<T>(slot, fallback);
  }
  template <class P>
  P pointer(uint16_t slot) const {
    return GetPointer<P>(slot);
  }
  bool offset(Verifier& v, uint16_t slot) const { return VerifyOffset(v, slot); }
};

struct Column : TableView {
  bool Verify(Verifier& v) const {
    using namespace column;
    return start(v) && string(v, kName, true) && scalar<uint8_t>(v, kType) && string(v, kTitle) &&
           string(v, kDescription) && scalar<int32_t>(v, kWidth) && scalar<int32_t>(v, kPrecision) &&
           scalar<int32_t>(v, kScale) && scalar<uint8_t>(v, kNullable) && scalar<uint8_t>(v, kUnique) &&
           scalar<uint8_t>(v, kPrimaryKey) && string(v, kMetadata) && v.EndTable();
  }
};

struct CrsTable : TableView {
  bool Verify(Verifier& v) const {
    using namespace crs;
    return start(v) && string(v, kOrg) && scalar<int32_t>(v, kCode) && string(v, kName) &&
           string(v, kDescription) && string(v, kWkt) && string(v, kCodeString) && v.EndTable();
  }
};

struct Header : TableView {
  bool Verify(Verifier& v) const {
    using namespace header;
    // Each field is read only after its own bytes (and the vtable) have been
    // verified: the vtable may point a field anywhere.
    return start(v) && string(v, kName) && offset(v, kEnvelope) &&
           v.VerifyVector(pointer<const Vector<double>*>(kEnvelope)) && scalar<uint8_t>(v, kGeometryType) &&
           scalar<uint8_t>(v, kHasZ) && scalar<uint8_t>(v, kHasM) && scalar<uint8_t>(v, kHasT) &&
           scalar<uint8_t>(v, kHasTm) && offset(v, kColumns) && columns(v) && scalar<uint64_t>(v, kFeaturesCount) &&
           scalar<uint16_t>(v, kIndexNodeSize) && offset(v, kCrs) && v.VerifyTable(pointer<const CrsTable*>(kCrs)) &&
           string(v, kTitle) && string(v, kDescription) && string(v, kMetadata) && v.EndTable();
  }

 private:
  bool columns(Verifier& v) const {
    const auto* list = pointer<const Vector<flatbuffers::Offset<Column>>*>(header::kColumns);
    return v.VerifyVector(list) && v.VerifyVectorOfTables(list);
  }
};

// The verified header table inside the file bytes, or null.
const Header* verified_header(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 || bytes[7] >= 2) return nullptr;
  uint32_t length;
  std::memcpy(&length, bytes.data() + 8, 4);
  length = flatbuffers::EndianScalar(length);
  if (length > bytes.size() - 12 || length >= FLATBUFFERS_MAX_BUFFER_SIZE) return nullptr;
  const uint8_t* buf = bytes.data() + 12;
  // The buffer holds one header: depth and table counts far above any real
  // header still stop hostile nesting.
  Verifier v(buf, length, /*max_depth=*/16, /*max_tables=*/1u << 20);
  if (!v.VerifyBuffer<Header>(nullptr)) return nullptr;
  return flatbuffers::GetRoot<Header>(buf);
}

}  // namespace

std::optional<uint16_t> header_index_node_size(std::span<const uint8_t> bytes) {
  const Header* h = verified_header(bytes);
  if (!h) return std::nullopt;
  return h->get<uint16_t>(header::kIndexNodeSize, 16);
}

std::optional<uint64_t> header_features_count(std::span<const uint8_t> bytes) {
  const Header* h = verified_header(bytes);
  if (!h) return std::nullopt;
  return h->get<uint64_t>(header::kFeaturesCount, 0);
}

}  // namespace kxvector::flatgeobuf
