#include "core/arrow/array.h"

namespace gorvex::arrow {

std::string_view ArrayData::bytes(int64_t i) const {
  const int64_t j = offset + i;
  switch (type->id) {
    case TypeId::Binary:
    case TypeId::Utf8: {
      const int32_t b = load<int32_t>(buffers[1].data(), j), e = load<int32_t>(buffers[1].data(), j + 1);
      return {reinterpret_cast<const char*>(buffers[2].data()) + b, static_cast<size_t>(e - b)};
    }
    case TypeId::LargeBinary:
    case TypeId::LargeUtf8: {
      const int64_t b = load<int64_t>(buffers[1].data(), j), e = load<int64_t>(buffers[1].data(), j + 1);
      return {reinterpret_cast<const char*>(buffers[2].data()) + b, static_cast<size_t>(e - b)};
    }
    case TypeId::FixedSizeBinary: {
      const size_t w = static_cast<size_t>(type->width);
      return {reinterpret_cast<const char*>(buffers[1].data()) + static_cast<size_t>(j) * w, w};
    }
    case TypeId::BinaryView:
    case TypeId::Utf8View: {
      const uint8_t* view = buffers[1].data() + static_cast<size_t>(j) * 16;
      const int32_t len = load<int32_t>(view, 0);
      if (len <= 12) return {reinterpret_cast<const char*>(view) + 4, static_cast<size_t>(len)};
      const int32_t index = load<int32_t>(view + 8, 0), off = load<int32_t>(view + 12, 0);
      return {reinterpret_cast<const char*>(buffers[2 + static_cast<size_t>(index)].data()) + off,
              static_cast<size_t>(len)};
    }
    default: return {};
  }
}

std::pair<int64_t, int64_t> ArrayData::list_range(int64_t i) const {
  const int64_t j = offset + i;
  switch (type->id) {
    case TypeId::List:
    case TypeId::Map:
      return {load<int32_t>(buffers[1].data(), j), load<int32_t>(buffers[1].data(), j + 1)};
    case TypeId::LargeList:
      return {load<int64_t>(buffers[1].data(), j), load<int64_t>(buffers[1].data(), j + 1)};
    case TypeId::ListView: {
      const int64_t b = load<int32_t>(buffers[1].data(), j);
      return {b, b + load<int32_t>(buffers[2].data(), j)};
    }
    case TypeId::LargeListView: {
      const int64_t b = load<int64_t>(buffers[1].data(), j);
      return {b, b + load<int64_t>(buffers[2].data(), j)};
    }
    case TypeId::FixedSizeList: return {j * type->width, (j + 1) * type->width};
    default: return {0, 0};
  }
}

Array slice(const Array& a, int64_t start, int64_t length) {
  if (start == 0 && length == a->length) return a;
  auto out = std::make_shared<ArrayData>(*a);
  out->offset += start;
  out->length = length;
  if (out->null_count != 0) out->null_count = -1;
  return out;
}

Array struct_field(const ArrayData& s, size_t k) { return slice(s.children[k], s.offset, s.length); }

Buffer validity_buffer(const std::vector<bool>& valid, int64_t* null_count) {
  std::vector<uint8_t> bits((valid.size() + 7) / 8, 0);
  int64_t nulls = 0;
  for (size_t i = 0; i < valid.size(); ++i) {
    if (valid[i]) bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    else ++nulls;
  }
  if (null_count) *null_count = nulls;
  return Buffer::from_vector(std::move(bits));
}

namespace {
std::shared_ptr<ArrayData> base(TypePtr type, int64_t length, Buffer validity, int64_t null_count) {
  auto a = std::make_shared<ArrayData>();
  a->type = std::move(type);
  a->length = length;
  a->null_count = validity ? null_count : 0;
  a->buffers.push_back(std::move(validity));
  return a;
}
}  // namespace

Array primitive_array(TypePtr type, int64_t length, Buffer values, Buffer validity, int64_t null_count) {
  auto a = base(std::move(type), length, std::move(validity), null_count);
  a->buffers.push_back(std::move(values));
  return a;
}

Array binary_array(TypePtr type, int64_t length, Buffer offsets, Buffer data, Buffer validity, int64_t null_count) {
  auto a = base(std::move(type), length, std::move(validity), null_count);
  a->buffers.push_back(std::move(offsets));
  a->buffers.push_back(std::move(data));
  return a;
}

Array list_array(TypePtr type, int64_t length, Buffer offsets, Array child, Buffer validity, int64_t null_count) {
  auto a = base(std::move(type), length, std::move(validity), null_count);
  a->buffers.push_back(std::move(offsets));
  a->children.push_back(std::move(child));
  return a;
}

Array fixed_size_list_array(TypePtr type, int64_t length, Array child, Buffer validity, int64_t null_count) {
  auto a = base(std::move(type), length, std::move(validity), null_count);
  a->children.push_back(std::move(child));
  return a;
}

Array struct_array(TypePtr type, int64_t length, std::vector<Array> children, Buffer validity, int64_t null_count) {
  auto a = base(std::move(type), length, std::move(validity), null_count);
  a->children = std::move(children);
  return a;
}

}  // namespace gorvex::arrow
