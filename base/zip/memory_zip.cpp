#include "base/zip/memory_zip.h"

#include <zip.h>

namespace kxbase::zip {

namespace {

std::string text_of(zip_error_t* e) { return e != nullptr ? zip_error_strerror(e) : "unknown error"; }

// Owns what libzip hands out, so every early return releases it.
struct OwnedSource {
  zip_source_t* s = nullptr;
  ~OwnedSource() {
    if (s) zip_source_free(s);
  }
};

struct OwnedArchive {
  zip_t* z = nullptr;
  ~OwnedArchive() {
    if (z) zip_discard(z);
  }
};

}  // namespace

Result<Reader, std::string> Reader::open(std::span<const uint8_t> bytes) {
  zip_error_t err;
  zip_error_init(&err);
  OwnedSource src{zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err)};
  zip_t* z = src.s ? zip_open_from_source(src.s, ZIP_RDONLY, &err) : nullptr;
  std::string text = z ? std::string() : text_of(&err);
  zip_error_fini(&err);
  if (!z) return Err(std::move(text));
  src.s = nullptr;  // the archive owns it now
  return Reader(z);
}

Reader::~Reader() {
  if (z_ != nullptr) zip_discard(z_);
}

uint64_t Reader::count() const {
  const zip_int64_t n = zip_get_num_entries(z_, 0);
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

const char* Reader::name(uint64_t index) const { return zip_get_name(z_, index, ZIP_FL_ENC_GUESS); }

std::optional<Reader::Sizes> Reader::sizes(uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z_, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
    return std::nullopt;
  return Sizes{st.size, st.comp_size};
}

std::string Reader::last_error() const { return text_of(zip_get_error(z_)); }

Result<std::string, ReadFailure> Reader::read(uint64_t index, uint64_t cap) const {
  using K = ReadFailure::Kind;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z_, index, 0, &st) != 0) return Err(ReadFailure{K::Libzip, last_error()});
  if (!(st.valid & ZIP_STAT_SIZE)) return Err(ReadFailure{K::NoDeclaredSize, "an entry has no declared size"});
  const std::string entry = st.name ? st.name : "";
  if (st.size > cap) return Err(ReadFailure{K::LargerThanCap, "entry '" + entry + "' declares " + std::to_string(st.size) + " bytes"});
  zip_file_t* f = zip_fopen_index(z_, index, 0);
  if (f == nullptr) return Err(ReadFailure{K::Libzip, last_error()});
  std::string out(static_cast<size_t>(st.size), '\0');
  size_t done = 0;
  std::string failure;
  while (done < out.size()) {
    const zip_int64_t got = zip_fread(f, out.data() + done, out.size() - done);
    if (got < 0) failure = text_of(zip_file_get_error(f));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  char extra = 0;
  zip_int64_t more = 0;
  if (failure.empty() && done == out.size()) {
    more = zip_fread(f, &extra, 1);
    if (more < 0) failure = text_of(zip_file_get_error(f));
  }
  zip_fclose(f);
  if (!failure.empty()) return Err(ReadFailure{K::Libzip, std::move(failure)});
  if (more > 0) return Err(ReadFailure{K::Overflow, "entry '" + entry + "' holds more data than its declared size"});
  if (done != out.size()) return Err(ReadFailure{K::Short, "entry '" + entry + "' could not be read in full"});
  return out;
}

Result<std::vector<uint8_t>, WriteFailure> write_archive(std::span<const Entry> entries) {
  zip_error_t err;
  zip_error_init(&err);
  OwnedSource buffer{zip_source_buffer_create(nullptr, 0, 0, &err)};
  OwnedArchive archive{buffer.s ? zip_open_from_source(buffer.s, ZIP_TRUNCATE, &err) : nullptr};
  if (!archive.z) {
    WriteFailure f{false, text_of(&err)};
    zip_error_fini(&err);
    return Err(std::move(f));
  }
  zip_error_fini(&err);
  // The archive now holds a reference to the buffer; keep one of ours so the
  // written bytes can be read after zip_close.
  zip_source_keep(buffer.s);
  auto fail = [&](bool finalizing) { return Err(WriteFailure{finalizing, text_of(zip_get_error(archive.z))}); };
  // DOS date of 1980-01-01: year offset 0, month 1, day 1; time 00:00:00.
  constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
  constexpr zip_uint16_t kDosTime = 0;
  for (const Entry& e : entries) {
    zip_source_t* src = zip_source_buffer(archive.z, e.data.data(), e.data.size(), 0);
    if (!src) return fail(false);
    const std::string name(e.name);
    const zip_int64_t idx = zip_file_add(archive.z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      return fail(false);
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    if (zip_set_file_compression(archive.z, i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_dostime(archive.z, i, kDosTime, kDosDate, 0) != 0)
      return fail(false);
  }
  if (zip_close(archive.z) != 0) return fail(true);
  archive.z = nullptr;

  auto source_failure = [&] { return Err(WriteFailure{true, text_of(zip_source_error(buffer.s))}); };
  if (zip_source_open(buffer.s) != 0) return source_failure();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(buffer.s, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    auto e = source_failure();
    zip_source_close(buffer.s);
    return e;
  }
  std::vector<uint8_t> out(static_cast<size_t>(st.size));
  size_t done = 0;
  while (done < out.size()) {
    const zip_int64_t n = zip_source_read(buffer.s, out.data() + done, out.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  zip_source_close(buffer.s);
  if (done != out.size()) return Err(WriteFailure{true, "the archive could not be read back"});
  return out;
}

}  // namespace kxbase::zip
