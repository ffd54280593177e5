#include "raster_lib/raster_data.h"

#include <limits>

namespace kxraster {
namespace {

template <class T>
RasterData filled(size_t n, double fill) {
  const T value = sample_from_f64<T>(fill);
  return RasterData(std::vector<T>(n, value));
}

template <class T>
RasterData converted(std::vector<double>&& values) {
  std::vector<T> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) out[i] = sample_from_f64<T>(values[i]);
  std::vector<double>().swap(values);  // the input is consumed
  return RasterData(std::move(out));
}

}  // namespace

RasterData RasterData::new_filled(DataType type, size_t n, double fill) {
  switch (type) {
    case DataType::U8: return filled<uint8_t>(n, fill);
    case DataType::I8: return filled<int8_t>(n, fill);
    case DataType::U16: return filled<uint16_t>(n, fill);
    case DataType::I16: return filled<int16_t>(n, fill);
    case DataType::U32: return filled<uint32_t>(n, fill);
    case DataType::I32: return filled<int32_t>(n, fill);
    case DataType::U64: return filled<uint64_t>(n, fill);
    case DataType::I64: return filled<int64_t>(n, fill);
    case DataType::F32: return filled<float>(n, fill);
    case DataType::F64: return filled<double>(n, fill);
  }
  return {};
}

RasterData RasterData::from_f64_vec(DataType type, std::vector<double>&& values) {
  switch (type) {
    case DataType::U8: return converted<uint8_t>(std::move(values));
    case DataType::I8: return converted<int8_t>(std::move(values));
    case DataType::U16: return converted<uint16_t>(std::move(values));
    case DataType::I16: return converted<int16_t>(std::move(values));
    case DataType::U32: return converted<uint32_t>(std::move(values));
    case DataType::I32: return converted<int32_t>(std::move(values));
    case DataType::U64: return converted<uint64_t>(std::move(values));
    case DataType::I64: return converted<int64_t>(std::move(values));
    case DataType::F32: return converted<float>(std::move(values));
    case DataType::F64: return RasterData(std::move(values));
  }
  return {};
}

size_t RasterData::len() const {
  return std::visit([](const auto& v) { return v.size(); }, v_);
}

std::vector<double> RasterData::to_f64_vec() const {
  return std::visit(
      [](const auto& v) {
        std::vector<double> out(v.size());
        for (size_t i = 0; i < v.size(); ++i) out[i] = sample_to_f64(v[i]);
        return out;
      },
      v_);
}

double RasterData::get_f64(size_t index) const {
  return std::visit(
      [index](const auto& v) {
        return index < v.size() ? sample_to_f64(v[index])
                                : std::numeric_limits<double>::quiet_NaN();
      },
      v_);
}

void RasterData::set_f64(size_t index, double value) {
  std::visit(
      [index, value](auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        if (index < v.size()) v[index] = sample_from_f64<T>(value);
      },
      v_);
}

const void* RasterData::bytes() const {
  return std::visit([](const auto& v) -> const void* { return v.data(); }, v_);
}

}  // namespace kxraster
