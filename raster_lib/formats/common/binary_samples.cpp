#include "raster_lib/formats/common/binary_samples.h"

#include <algorithm>
#include <cstring>

#include "raster_lib/sample_convert.h"

namespace kxraster::formats::binary_samples {

namespace {

template <class T>
double load(const unsigned char* p, bool big) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  if (big) std::reverse(b, b + sizeof(T));
  T v;
  std::memcpy(&v, b, sizeof(T));
  return sample_to_f64(v);
}

template <class T>
void store(std::string& out, double v, bool big) {
  const T x = sample_from_f64<T>(v);
  unsigned char b[sizeof(T)];
  std::memcpy(b, &x, sizeof(T));
  if (big) std::reverse(b, b + sizeof(T));
  out.append(reinterpret_cast<const char*>(b), sizeof(T));
}

}  // namespace

double decode(const unsigned char* p, DataType type, bool big) {
  switch (type) {
    case DataType::U8: return load<uint8_t>(p, big);
    case DataType::I8: return load<int8_t>(p, big);
    case DataType::U16: return load<uint16_t>(p, big);
    case DataType::I16: return load<int16_t>(p, big);
    case DataType::U32: return load<uint32_t>(p, big);
    case DataType::I32: return load<int32_t>(p, big);
    case DataType::U64: return load<uint64_t>(p, big);
    case DataType::I64: return load<int64_t>(p, big);
    case DataType::F32: return load<float>(p, big);
    case DataType::F64: break;
  }
  return load<double>(p, big);
}

void append(std::string& out, double v, DataType type, bool big) {
  switch (type) {
    case DataType::U8: return store<uint8_t>(out, v, big);
    case DataType::I8: return store<int8_t>(out, v, big);
    case DataType::U16: return store<uint16_t>(out, v, big);
    case DataType::I16: return store<int16_t>(out, v, big);
    case DataType::U32: return store<uint32_t>(out, v, big);
    case DataType::I32: return store<int32_t>(out, v, big);
    case DataType::U64: return store<uint64_t>(out, v, big);
    case DataType::I64: return store<int64_t>(out, v, big);
    case DataType::F32: return store<float>(out, v, big);
    case DataType::F64: break;
  }
  store<double>(out, v, big);
}

}  // namespace kxraster::formats::binary_samples
