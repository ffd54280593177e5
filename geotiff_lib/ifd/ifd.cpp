#include "geotiff_lib/ifd/ifd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "base/fd.h"
#include "base/utf8.h"
#include "geotiff_lib/tags/tags.h"

namespace kxgeotiff {
namespace {

using kxbase::IoError;
using kxbase::IoErrorKind;
using Kind = IfdValue::Kind;

IoError unexpected_eof() { return IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

class MemoryInput final : public ByteInput {
 public:
  explicit MemoryInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  kxbase::Result<void, IoError> read_exact(uint64_t offset, uint8_t* out, size_t n) const override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return kxbase::Err(unexpected_eof());
    if (n) std::memcpy(out, bytes_.data() + offset, n);
    return {};
  }

 private:
  std::span<const uint8_t> bytes_;
};

class OwnedMemoryInput final : public ByteInput {
 public:
  explicit OwnedMemoryInput(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), view_(bytes_) {}
  uint64_t size() const override { return view_.size(); }
  kxbase::Result<void, IoError> read_exact(uint64_t offset, uint8_t* out, size_t n) const override {
    return view_.read_exact(offset, out, n);
  }

 private:
  std::vector<uint8_t> bytes_;
  MemoryInput view_;
};

class FileInput final : public ByteInput {
 public:
  FileInput(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileInput() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  kxbase::Result<void, IoError> read_exact(uint64_t offset, uint8_t* out, size_t n) const override {
    if (offset > size_ || n > size_ - offset) return kxbase::Err(unexpected_eof());
    switch (kxbase::pread_exact(fd_, out, n, offset)) {
      case kxbase::ReadAt::Done: return {};
      case kxbase::ReadAt::Failed: return kxbase::Err(IoError::last_os_error());
      case kxbase::ReadAt::EndOfFile: break;
    }
    return kxbase::Err(unexpected_eof());
  }

 private:
  int fd_;
  uint64_t size_;
};

template <size_t N> struct UintOf;
template <> struct UintOf<1> { using type = uint8_t; };
template <> struct UintOf<2> { using type = uint16_t; };
template <> struct UintOf<4> { using type = uint32_t; };
template <> struct UintOf<8> { using type = uint64_t; };

// Reads one element of `T` stored in the file's byte order.
template <class T>
T load(const uint8_t* p, bool big_endian) {
  static_assert(std::is_trivially_copyable_v<T>);
  typename UintOf<sizeof(T)>::type raw;
  std::memcpy(&raw, p, sizeof raw);
  if (big_endian != (std::endian::native == std::endian::big)) {
    if constexpr (sizeof(T) == 2) raw = __builtin_bswap16(raw);
    else if constexpr (sizeof(T) == 4) raw = __builtin_bswap32(raw);
    else if constexpr (sizeof(T) == 8) raw = __builtin_bswap64(raw);
  }
  T v;
  std::memcpy(&v, &raw, sizeof v);
  return v;
}

template <class T>
std::vector<T> load_all(std::span<const uint8_t> bytes, bool big_endian) {
  std::vector<T> out(bytes.size() / sizeof(T));
  for (size_t i = 0; i < out.size(); ++i) out[i] = load<T>(bytes.data() + i * sizeof(T), big_endian);
  return out;
}

template <class R, class E>
std::vector<R> load_rationals(std::span<const uint8_t> bytes, bool big_endian) {
  std::vector<R> out(bytes.size() / 8);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = R{load<E>(bytes.data() + i * 8, big_endian), load<E>(bytes.data() + i * 8 + 4, big_endian)};
  return out;
}

// The text of an ASCII value: UTF-8 with invalid sequences replaced, then
// trailing NULs removed (NULs between strings stay).
std::string ascii_text(std::span<const uint8_t> bytes) {
  std::string s = kxbase::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// The GeoKeys' text block as stored, trailing NULs removed: its keys cut it
// at byte offsets, which replacing an invalid byte by the three bytes of
// U+FFFD would shift for every key after it. Each key decodes its own piece.
std::string raw_text(std::span<const uint8_t> bytes) {
  std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

IfdValue decode_value(uint16_t tag, uint16_t type, std::span<const uint8_t> b, bool be) {
  switch (type) {
    case 1: return IfdValue::make<Kind::Byte>(std::vector<uint8_t>(b.begin(), b.end()));
    case 2:
      return IfdValue::make<Kind::Ascii>(tag == tag::kGeoAsciiParams ? raw_text(b) : ascii_text(b));
    case 3: return IfdValue::make<Kind::Short>(load_all<uint16_t>(b, be));
    case 4: return IfdValue::make<Kind::Long>(load_all<uint32_t>(b, be));
    case 5: return IfdValue::make<Kind::Rational>(load_rationals<URational, uint32_t>(b, be));
    case 6: return IfdValue::make<Kind::SByte>(std::vector<int8_t>(b.begin(), b.end()));
    case 8: return IfdValue::make<Kind::SShort>(load_all<int16_t>(b, be));
    case 9: return IfdValue::make<Kind::SLong>(load_all<int32_t>(b, be));
    case 10: return IfdValue::make<Kind::SRational>(load_rationals<SRational, int32_t>(b, be));
    case 11: return IfdValue::make<Kind::Float>(load_all<float>(b, be));
    case 12: return IfdValue::make<Kind::Double>(load_all<double>(b, be));
    case 16: return IfdValue::make<Kind::Long8>(load_all<uint64_t>(b, be));
    case 17: return IfdValue::make<Kind::SLong8>(load_all<int64_t>(b, be));
    default: return IfdValue::make<Kind::Undefined>(std::vector<uint8_t>(b.begin(), b.end()));  // 7
  }
}

template <class V>
std::optional<uint64_t> first_u64(const V& values) {
  if (values.empty()) return std::nullopt;
  using T = typename V::value_type;
  if constexpr (std::is_signed_v<T>) return static_cast<uint64_t>(static_cast<int64_t>(values[0]));
  else return static_cast<uint64_t>(values[0]);
}

template <class V>
std::vector<double> widen_f64(const V& values) {
  return std::vector<double>(values.begin(), values.end());
}

template <class V>
std::vector<uint64_t> widen_u64(const V& values) {
  return std::vector<uint64_t>(values.begin(), values.end());
}

}  // namespace

std::optional<size_t> field_type_size(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: case 16: case 17: return 8;
    default: return std::nullopt;
  }
}

std::optional<uint64_t> IfdValue::as_u64() const {
  switch (kind()) {
    case Kind::Byte: return first_u64(get<Kind::Byte>());
    case Kind::Short: return first_u64(get<Kind::Short>());
    case Kind::Long: return first_u64(get<Kind::Long>());
    case Kind::Long8: return first_u64(get<Kind::Long8>());
    case Kind::SByte: return first_u64(get<Kind::SByte>());
    case Kind::SShort: return first_u64(get<Kind::SShort>());
    case Kind::SLong: return first_u64(get<Kind::SLong>());
    case Kind::SLong8: return first_u64(get<Kind::SLong8>());
    default: return std::nullopt;
  }
}

std::optional<std::vector<double>> IfdValue::as_f64_vec() const {
  switch (kind()) {
    case Kind::Short: return widen_f64(get<Kind::Short>());
    case Kind::Long: return widen_f64(get<Kind::Long>());
    case Kind::Long8: return widen_f64(get<Kind::Long8>());
    case Kind::Float: return widen_f64(get<Kind::Float>());
    case Kind::Double: return get<Kind::Double>();
    case Kind::Rational: {
      std::vector<double> out;
      out.reserve(get<Kind::Rational>().size());
      for (const URational& r : get<Kind::Rational>())
        out.push_back(r.denominator == 0 ? 0.0 : double(r.numerator) / double(r.denominator));
      return out;
    }
    default: return std::nullopt;
  }
}

std::optional<std::vector<uint64_t>> IfdValue::as_u64_vec() const {
  switch (kind()) {
    case Kind::Byte: return widen_u64(get<Kind::Byte>());
    case Kind::Short: return widen_u64(get<Kind::Short>());
    case Kind::Long: return widen_u64(get<Kind::Long>());
    case Kind::Long8: return get<Kind::Long8>();
    default: return std::nullopt;
  }
}

std::optional<std::string> IfdValue::as_text() const {
  switch (kind()) {
    case Kind::Ascii: return get<Kind::Ascii>();
    case Kind::Byte:
    case Kind::Undefined: {
      const auto& b = kind() == Kind::Byte ? get<Kind::Byte>() : get<Kind::Undefined>();
      return kxbase::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    default: return std::nullopt;
  }
}

const IfdEntry* Ifd::find(uint16_t tag) const {
  for (const IfdEntry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

GeoTiffResult<std::vector<uint64_t>> Ifd::require_u64_vec(uint16_t tag, const char* name) const {
  if (const IfdEntry* e = find(tag))
    if (auto values = e->value.as_u64_vec()) return std::move(*values);
  return kxbase::Err(GeoTiffError::missing_tag(name, tag));
}

std::unique_ptr<ByteInput> memory_input(std::span<const uint8_t> bytes) {
  return std::make_unique<MemoryInput>(bytes);
}

std::unique_ptr<ByteInput> memory_input(std::vector<uint8_t> bytes) {
  return std::make_unique<OwnedMemoryInput>(std::move(bytes));
}

kxbase::Result<std::unique_ptr<ByteInput>, IoError> file_input(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(IoError::last_os_error());
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const IoError e = IoError::last_os_error();
    ::close(fd);
    return kxbase::Err(e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kxbase::Err(IoError::from_errno(EISDIR));
  }
  return std::unique_ptr<ByteInput>(std::make_unique<FileInput>(fd, static_cast<uint64_t>(st.st_size)));
}

GeoTiffResult<TiffReader> TiffReader::open(std::shared_ptr<const ByteInput> input) {
  uint8_t head[16];
  KX_RETURN_IF_ERROR(input->read_exact(0, head, 4));
  bool big_endian;
  if (head[0] == 'I' && head[1] == 'I') big_endian = false;
  else if (head[0] == 'M' && head[1] == 'M') big_endian = true;
  else
    return kxbase::Err(GeoTiffError::invalid_tiff("Unknown byte order marker: [" + std::to_string(head[0]) + ", " +
                                                  std::to_string(head[1]) + "]"));
  const uint16_t magic = load<uint16_t>(head + 2, big_endian);
  if (magic == 42) {
    KX_RETURN_IF_ERROR(input->read_exact(4, head + 4, 4));
    const uint32_t first = load<uint32_t>(head + 4, big_endian);
    return TiffReader(std::move(input), first, big_endian, false);
  }
  if (magic == 43) {
    KX_RETURN_IF_ERROR(input->read_exact(4, head + 4, 12));
    const uint16_t offset_size = load<uint16_t>(head + 4, big_endian);
    if (offset_size != 8)
      return kxbase::Err(
          GeoTiffError::invalid_tiff("BigTIFF: expected offset size 8, got " + std::to_string(offset_size)));
    const uint64_t first = load<uint64_t>(head + 8, big_endian);
    return TiffReader(std::move(input), first, big_endian, true);
  }
  return kxbase::Err(GeoTiffError::invalid_tiff("Bad TIFF magic: " + std::to_string(magic)));
}

GeoTiffResult<Ifd> TiffReader::read_ifd(uint64_t offset) const {
  const bool be = big_endian_;
  const uint64_t file_size = input_->size();
  const size_t count_size = bigtiff_ ? 8 : 2;
  const size_t entry_size = bigtiff_ ? 20 : 12;
  const size_t slot_size = bigtiff_ ? 8 : 4;

  uint8_t count_bytes[8];
  KX_RETURN_IF_ERROR(input_->read_exact(offset, count_bytes, count_size));
  const uint64_t n = bigtiff_ ? load<uint64_t>(count_bytes, be) : load<uint16_t>(count_bytes, be);
  // The entries and the next-directory offset must lie inside the file
  // before a buffer for them is made.
  const uint64_t start = offset + count_size;
  const uint64_t available = file_size - start;  // start <= file_size after the read above
  if (n > (available - std::min<uint64_t>(available, slot_size)) / entry_size) return kxbase::Err(unexpected_eof());
  std::vector<uint8_t> dir(static_cast<size_t>(n) * entry_size + slot_size);
  KX_RETURN_IF_ERROR(input_->read_exact(start, dir.data(), dir.size()));

  Ifd ifd;
  const uint8_t* next = dir.data() + n * entry_size;
  ifd.next_ifd_offset = bigtiff_ ? load<uint64_t>(next, be) : load<uint32_t>(next, be);
  ifd.entries.reserve(static_cast<size_t>(n));

  // Values may overlap, so their sum is not bounded by the file; a budget of
  // a few times its length stops a directory of many entries that all point
  // at the same large block from exhausting memory.
  const uint64_t budget = file_size * 2 + (uint64_t(1) << 20);
  uint64_t spent = 0;
  std::vector<uint8_t> buffer;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = dir.data() + i * entry_size;
    IfdEntry entry;
    entry.tag = load<uint16_t>(e, be);
    entry.field_type = load<uint16_t>(e + 2, be);
    entry.count = bigtiff_ ? load<uint64_t>(e + 4, be) : load<uint32_t>(e + 4, be);
    const uint8_t* slot = e + (bigtiff_ ? 12 : 8);
    const std::optional<size_t> size = field_type_size(entry.field_type);
    if (!size) continue;
    if (entry.count > file_size / *size + 1) return kxbase::Err(unexpected_eof());
    const uint64_t total = entry.count * *size;
    std::span<const uint8_t> bytes;
    if (total <= slot_size) {
      bytes = std::span<const uint8_t>(slot, static_cast<size_t>(total));
    } else {
      const uint64_t at = bigtiff_ ? load<uint64_t>(slot, be) : load<uint32_t>(slot, be);
      if (at > file_size || total > file_size - at) return kxbase::Err(unexpected_eof());
      spent += total;
      if (spent > budget)
        return kxbase::Err(GeoTiffError::invalid_ifd_entry(
            "tag " + std::to_string(entry.tag) + ": the directory's values exceed " + std::to_string(budget) +
            " bytes in a file of " + std::to_string(file_size)));
      buffer.resize(static_cast<size_t>(total));
      KX_RETURN_IF_ERROR(input_->read_exact(at, buffer.data(), buffer.size()));
      bytes = buffer;
    }
    entry.value = decode_value(entry.tag, entry.field_type, bytes, be);
    ifd.entries.push_back(std::move(entry));
  }
  return ifd;
}

}  // namespace kxgeotiff
