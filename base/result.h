// Result<T, E>: the value-or-error return type of every library in the tree.
//
// Errors are values: a fallible function returns Result<T, E> and callers
// propagate with KX_RETURN_IF_ERROR / KX_ASSIGN_OR_RETURN. An error of one
// library converts into another library's error through that error type's
// converting constructor (for example kxvector::GeoError -> gorvex::Error), so
// propagation across a library boundary needs no extra code.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace kxbase {

// Wraps an error so that it can be returned where a Result is expected.
template <class E>
struct Unexpected {
  E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class E>
Unexpected<std::decay_t<E>> Err(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, T> &&
                                 !std::is_same_v<std::decay_t<U>, Result>,
                             int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Unexpected<F>&& u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, const F&>, int> = 0>
  Result(const Unexpected<F>& u) : v_(std::in_place_index<1>, E(u.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that yields nothing but may fail.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F, std::enable_if_t<std::is_constructible_v<E, F&&>, int> = 0>
  Result(Unexpected<F>&& u) : has_error_(true), e_(E(std::move(u.error))) {}
  template <class F, std::enable_if_t<std::is_constructible_v<E, const F&>, int> = 0>
  Result(const Unexpected<F>& u) : has_error_(true), e_(E(u.error)) {}

  bool ok() const { return !has_error_; }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  E& error() & { assert(!ok()); return *e_; }
  const E& error() const& { assert(!ok()); return *e_; }
  E&& error() && { assert(!ok()); return std::move(*e_); }

 private:
  bool has_error_ = false;
  // Held in a variant-free optional so that E needs no default constructor.
  struct Box {
    Box() = default;
    explicit Box(E&& e) : v(std::in_place_index<1>, std::move(e)) {}
    std::variant<std::monostate, E> v;
    E& operator*() { return std::get<1>(v); }
    const E& operator*() const { return std::get<1>(v); }
  } e_;
};

}  // namespace kxbase

#define KX_CONCAT_INNER_(a, b) a##b
#define KX_CONCAT_(a, b) KX_CONCAT_INNER_(a, b)

// Returns the error of `expr` (converted to the enclosing function's error type).
#define KX_RETURN_IF_ERROR(expr)                                   \
  do {                                                             \
    auto&& kx_r_ = (expr);                                         \
    if (!kx_r_.ok()) return ::kxbase::Err(std::move(kx_r_).error()); \
  } while (0)

#define KX_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)            \
  auto tmp = (expr);                                         \
  if (!tmp.ok()) return ::kxbase::Err(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

// `KX_ASSIGN_OR_RETURN(auto x, f());` declares x from f()'s value or returns its error.
#define KX_ASSIGN_OR_RETURN(lhs, expr) \
  KX_ASSIGN_OR_RETURN_IMPL_(KX_CONCAT_(kx_tmp_, __LINE__), lhs, expr)
