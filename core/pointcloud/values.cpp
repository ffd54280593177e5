#include "core/pointcloud/values.h"

#include <cmath>
#include <algorithm>
#include <cstring>

namespace gorvex::pointcloud {

namespace {

template <class F>
decltype(auto) visit(Values::Storage& s, F&& f) {
  return std::visit(std::forward<F>(f), s);
}
template <class F>
decltype(auto) visit(const Values::Storage& s, F&& f) {
  return std::visit(std::forward<F>(f), s);
}

template <size_t I = 0>
Values::Storage make_storage(ValueType t) {
  if constexpr (I + 1 < kValueTypeCount) {
    if (static_cast<size_t>(t) != I) return make_storage<I + 1>(t);
  }
  return Values::Storage(std::in_place_index<I>);
}

}  // namespace

size_t value_width(ValueType t) {
  static constexpr size_t kWidths[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
  return kWidths[static_cast<size_t>(t)];
}

const char* value_type_name(ValueType t) {
  static constexpr const char* kNames[] = {"uint8", "int8",   "uint16", "int16",   "uint32",
                                           "int32", "uint64", "int64",  "float32", "float64"};
  return kNames[static_cast<size_t>(t)];
}

Values Values::with_capacity(ValueType t, size_t n) {
  Values v(make_storage(t));
  v.reserve(n);
  return v;
}

size_t Values::size() const {
  return visit(s_, [](const auto& v) { return v.size(); });
}

void Values::push_le(const uint8_t* bytes) {
  // The host is little-endian (x86-64, aarch64), so the bytes are the value.
  visit(s_, [&](auto& v) {
    typename std::decay_t<decltype(v)>::value_type x;
    std::memcpy(&x, bytes, sizeof x);
    v.push_back(x);
  });
}

void Values::push_f64(double x) {
  visit(s_, [&](auto& v) { v.push_back(convert_f64<typename std::decay_t<decltype(v)>::value_type>(x)); });
}

double Values::get_f64(size_t i) const {
  return visit(s_, [&](const auto& v) { return static_cast<double>(v[i]); });
}

void Values::write_le(size_t i, uint8_t* out) const {
  visit(s_, [&](const auto& v) { std::memcpy(out, &v[i], sizeof v[i]); });
}

std::optional<std::pair<double, double>> Values::min_max() const {
  return visit(s_, [](const auto& v) -> std::optional<std::pair<double, double>> {
    using T = typename std::decay_t<decltype(v)>::value_type;
    bool any = false;
    T lo{}, hi{};
    for (T x : v) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x)) continue;
      }
      if (!any) {
        lo = hi = x;
        any = true;
      } else if (x < lo) {
        lo = x;
      } else if (x > hi) {
        hi = x;
      }
    }
    if (!any) return std::nullopt;
    return std::pair{static_cast<double>(lo), static_cast<double>(hi)};
  });
}

Values Values::cast(ValueType t) const {
  if (t == type()) return *this;
  Values out = with_capacity(t, size());
  visit(out.s_, [&](auto& dst) {
    using D = typename std::decay_t<decltype(dst)>::value_type;
    visit(s_, [&](const auto& src) {
      for (auto x : src) dst.push_back(convert_f64<D>(static_cast<double>(x)));
    });
  });
  return out;
}

Values Values::select(std::span<const bool> mask) const {
  return visit(s_, [&](const auto& v) {
    std::decay_t<decltype(v)> out;
    const size_t n = std::min(v.size(), mask.size());
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) kept += mask[i];
    out.reserve(kept);
    for (size_t i = 0; i < n; ++i) {
      if (mask[i]) out.push_back(v[i]);
    }
    return Values(std::move(out));
  });
}

std::vector<double> Values::to_f64() const {
  return visit(s_, [](const auto& v) {
    std::vector<double> out(v.size());
    std::copy(v.begin(), v.end(), out.begin());
    return out;
  });
}

void Values::resize(size_t n) {
  visit(s_, [&](auto& v) { v.resize(n); });
}

void Values::reserve(size_t n) {
  visit(s_, [&](auto& v) { v.reserve(n); });
}

void Values::append(const Values& other) {
  visit(s_, [&](auto& v) {
    using V = std::decay_t<decltype(v)>;
    if (const V* o = std::get_if<V>(&other.s_)) kxbase::append_copy(v, o->data(), o->size());
  });
}

const void* Values::data() const {
  return visit(s_, [](const auto& v) { return static_cast<const void*>(v.data()); });
}

void* Values::data() {
  return visit(s_, [](auto& v) { return static_cast<void*>(v.data()); });
}

Dimension Dimension::make(std::string name, Values values) {
  Dimension d;
  d.name = std::move(name);
  d.values = std::move(values);
  return d;
}

std::vector<double> Dimension::to_f64() const {
  std::vector<double> out = values.to_f64();
  if (scale || offset) {
    for (double& x : out) {
      if (scale) x *= *scale;
      if (offset) x += *offset;
    }
  }
  return out;
}

}  // namespace gorvex::pointcloud
