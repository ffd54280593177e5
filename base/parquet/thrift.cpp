#include "base/parquet/thrift.h"
#include "base/stack_room.h"

#include <cstring>

namespace kxbase::parquet::thrift {

const Value* Value::field(int16_t id) const {
  for (const auto& [fid, v] : fields)
    if (fid == id) return &v;
  return nullptr;
}

int64_t Value::int_or(int16_t id, int64_t fallback) const {
  const Value* v = field(id);
  return v ? v->i : fallback;
}

namespace {

Error bad(std::string_view what) { return Error::invalid_data("Parquet: " + std::string(what)); }

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> d) : d_(d) {}
  size_t pos() const { return pos_; }

  Result<Value> read_struct_body(int depth) {
    if (depth > kMaxDepth || !kxbase::stack_has_room()) return kxbase::Err(bad("Thrift structures nest too deeply"));
    Value s;
    s.type = Type::Struct;
    int16_t last = 0;
    for (;;) {
      KX_ASSIGN_OR_RETURN(uint8_t h, byte());
      if (h == 0) break;
      const uint8_t t = h & 0x0F;
      const uint8_t delta = h >> 4;
      int16_t id;
      if (delta) {
        id = static_cast<int16_t>(last + delta);
      } else {
        KX_ASSIGN_OR_RETURN(uint64_t raw, varint());
        id = static_cast<int16_t>(unzigzag(raw));
      }
      last = id;
      KX_ASSIGN_OR_RETURN(Value v, value(static_cast<Type>(t), depth + 1, true));
      s.fields.emplace_back(id, std::move(v));
    }
    return s;
  }

 private:
  static int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

  Result<uint8_t> byte() {
    if (pos_ >= d_.size()) return kxbase::Err(bad("truncated Thrift structure"));
    return d_[pos_++];
  }
  Result<uint64_t> varint() {
    uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      KX_ASSIGN_OR_RETURN(uint8_t b, byte());
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    return kxbase::Err(bad("overlong Thrift varint"));
  }

  // `in_field`: booleans carry their value in the type nibble as struct
  // fields, but take a byte of their own as list elements.
  Result<Value> value(Type t, int depth, bool in_field) {
    Value v;
    v.type = t;
    switch (t) {
      case Type::True: case Type::False:
        if (in_field) {
          v.i = t == Type::True;
        } else {
          KX_ASSIGN_OR_RETURN(uint8_t b, byte());
          v.i = b == 1;
        }
        v.type = Type::True;
        return v;
      case Type::Byte: {
        KX_ASSIGN_OR_RETURN(uint8_t b, byte());
        v.i = static_cast<int8_t>(b);
        return v;
      }
      case Type::I16: case Type::I32: case Type::I64: {
        KX_ASSIGN_OR_RETURN(uint64_t raw, varint());
        v.i = unzigzag(raw);
        return v;
      }
      case Type::Double: {
        if (d_.size() - pos_ < 8) return kxbase::Err(bad("truncated Thrift structure"));
        std::memcpy(&v.d, d_.data() + pos_, 8);
        pos_ += 8;
        return v;
      }
      case Type::Binary: {
        KX_ASSIGN_OR_RETURN(uint64_t n, varint());
        if (n > d_.size() - pos_) return kxbase::Err(bad("Thrift string runs past its buffer"));
        v.bin.assign(reinterpret_cast<const char*>(d_.data() + pos_), n);
        pos_ += n;
        return v;
      }
      case Type::List: case Type::Set: {
        if (depth > kMaxDepth || !kxbase::stack_has_room())
          return kxbase::Err(bad("Thrift structures nest too deeply"));
        KX_ASSIGN_OR_RETURN(uint8_t h, byte());
        uint64_t n = h >> 4;
        if (n == 15) {
          KX_ASSIGN_OR_RETURN(n, varint());
        }
        // Every element takes at least one byte.
        if (n > d_.size() - pos_) return kxbase::Err(bad("Thrift list longer than its buffer"));
        const Type et = static_cast<Type>(h & 0x0F);
        v.list.reserve(n);
        for (uint64_t k = 0; k < n; ++k) {
          KX_ASSIGN_OR_RETURN(Value e, value(et, depth + 1, false));
          v.list.push_back(std::move(e));
        }
        return v;
      }
      case Type::Map: {
        if (depth > kMaxDepth || !kxbase::stack_has_room())
          return kxbase::Err(bad("Thrift structures nest too deeply"));
        KX_ASSIGN_OR_RETURN(uint64_t n, varint());
        if (n == 0) return v;
        if (n > (d_.size() - pos_) / 2) return kxbase::Err(bad("Thrift map longer than its buffer"));
        KX_ASSIGN_OR_RETURN(uint8_t kv, byte());
        for (uint64_t k = 0; k < n; ++k) {
          KX_ASSIGN_OR_RETURN(Value key, value(static_cast<Type>(kv >> 4), depth + 1, false));
          KX_ASSIGN_OR_RETURN(Value val, value(static_cast<Type>(kv & 0x0F), depth + 1, false));
          v.list.push_back(std::move(key));
          v.list.push_back(std::move(val));
        }
        return v;
      }
      case Type::Struct: return read_struct_body(depth + 1);
      default: return kxbase::Err(bad("unknown Thrift type " + std::to_string(static_cast<int>(t))));
    }
  }

  std::span<const uint8_t> d_;
  size_t pos_ = 0;
};

}  // namespace

Result<Value> read_struct(std::span<const uint8_t> data, size_t* consumed) {
  Reader r(data);
  KX_ASSIGN_OR_RETURN(Value v, r.read_struct_body(0));
  if (consumed) *consumed = r.pos();
  return v;
}

void Writer::varint(uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(v));
}

void Writer::header(int16_t id, Type t) {
  int16_t& last = last_.back();
  const int delta = id - last;
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<uint8_t>((delta << 4) | static_cast<uint8_t>(t)));
  } else {
    out_.push_back(static_cast<uint8_t>(t));
    varint(zigzag(id));
  }
  last = id;
}

void Writer::binary(std::string_view v) {
  varint(v.size());
  out_.insert(out_.end(), v.begin(), v.end());
}

void Writer::list_header(Type element, size_t n) {
  if (n < 15) {
    out_.push_back(static_cast<uint8_t>((n << 4) | static_cast<uint8_t>(element)));
  } else {
    out_.push_back(static_cast<uint8_t>(0xF0 | static_cast<uint8_t>(element)));
    varint(n);
  }
}

void Writer::begin_struct() { last_.push_back(0); }

void Writer::end_struct() {
  out_.push_back(0);
  last_.pop_back();
}

}  // namespace kxbase::parquet::thrift
