#include "vector_lib/kmz/kmz.h"

#include <zip.h>

#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "vector_lib/kml/kml.h"

namespace kxvector::kmz {

namespace {

GeoError kmz_error(std::string msg) { return GeoError::kmz(std::move(msg)); }

std::string error_text(zip_error_t* e) { return e != nullptr ? zip_error_strerror(e) : "unknown error"; }

class ZipReader {
 public:
  ~ZipReader() {
    if (z_ != nullptr) zip_discard(z_);
    else if (src_ != nullptr) zip_source_free(src_);
  }

  std::optional<std::string> open(std::span<const uint8_t> bytes) {
    zip_error_t err;
    zip_error_init(&err);
    src_ = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (src_ != nullptr) z_ = zip_open_from_source(src_, ZIP_RDONLY, &err);
    std::optional<std::string> out;
    if (z_ == nullptr) out = error_text(&err);
    zip_error_fini(&err);
    return out;
  }
  zip_t* get() const { return z_; }

 private:
  zip_source_t* src_ = nullptr;
  zip_t* z_ = nullptr;
};

// The whole entry, inflated at most up to `cap` bytes.
GeoResult<std::string> read_entry(zip_t* z, zip_uint64_t i, uint64_t cap) {
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (f == nullptr)
    return kxbase::Err(kmz_error("failed opening KML entry " + std::to_string(i) + ": " + error_text(zip_get_error(z))));
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, i, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size <= cap)
    out.reserve(static_cast<size_t>(st.size));
  char buf[65536];
  for (;;) {
    const zip_int64_t got = zip_fread(f, buf, sizeof buf);
    if (got < 0) {
      std::string msg = error_text(zip_file_get_error(f));
      zip_fclose(f);
      return kxbase::Err(kmz_error("failed reading KML entry " + std::to_string(i) + ": " + msg));
    }
    if (got == 0) break;
    if (out.size() + static_cast<uint64_t>(got) > cap) {
      zip_fclose(f);
      return kxbase::Err(kmz_error("failed reading KML entry " + std::to_string(i) + ": it inflates to more than " +
                                   std::to_string(cap) + " bytes"));
    }
    out.append(buf, static_cast<size_t>(got));
  }
  zip_fclose(f);
  if (!kxbase::is_valid_utf8(out))
    return kxbase::Err(kmz_error("failed reading KML entry " + std::to_string(i) + ": stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

GeoResult<Layer> from_bytes(std::span<const uint8_t> bytes, uint64_t max_entry_bytes) {
  ZipReader archive;
  if (auto e = archive.open(bytes)) return kxbase::Err(kmz_error("invalid zip archive: " + *e));
  zip_t* z = archive.get();
  const zip_int64_t n = zip_get_num_entries(z, 0);
  std::optional<zip_uint64_t> chosen;
  std::optional<zip_uint64_t> candidate;
  for (zip_int64_t k = 0; k < n && !chosen; ++k) {
    const auto i = static_cast<zip_uint64_t>(k);
    const char* name = zip_get_name(z, i, ZIP_FL_ENC_GUESS);
    if (name == nullptr)
      return kxbase::Err(kmz_error("failed reading zip entry " + std::to_string(i) + ": " + error_text(zip_get_error(z))));
    const std::string low = kxbase::ascii_lower(name);
    if (low == "doc.kml") chosen = i;
    else if (!candidate && low.ends_with(".kml")) candidate = i;
  }
  if (!chosen) chosen = candidate;
  if (!chosen) return kxbase::Err(kmz_error("no .kml entry found in KMZ"));
  KX_ASSIGN_OR_RETURN(std::string text, read_entry(z, *chosen, max_entry_bytes));
  return kml::parse_str(text);
}

GeoResult<std::vector<uint8_t>> to_bytes(const Layer& layer) {
  KX_ASSIGN_OR_RETURN(Layer prepared, kml::prepare_kml_layer(layer));
  const std::string text = kml::to_string(prepared);

  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* out_src = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* z = out_src ? zip_open_from_source(out_src, ZIP_TRUNCATE, &err) : nullptr;
  if (z == nullptr) {
    std::string msg = error_text(&err);
    zip_error_fini(&err);
    if (out_src) zip_source_free(out_src);
    return kxbase::Err(kmz_error("failed creating doc.kml entry: " + msg));
  }
  zip_error_fini(&err);
  // The archive is closed below; keep the buffer source alive to read it back.
  zip_source_keep(out_src);
  auto fail_with = [&](std::string prefix) {
    std::string msg = prefix + error_text(zip_get_error(z));
    zip_discard(z);
    zip_source_free(out_src);
    return kxbase::Err(kmz_error(std::move(msg)));
  };

  zip_source_t* entry = zip_source_buffer(z, text.data(), text.size(), 0);
  if (entry == nullptr) return fail_with("failed creating doc.kml entry: ");
  const zip_int64_t idx = zip_file_add(z, "doc.kml", entry, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(entry);
    return fail_with("failed creating doc.kml entry: ");
  }
  // 1980-01-01 00:00:00 in MS-DOS form: date (year-1980)<<9 | month<<5 | day.
  if (zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_dostime(z, static_cast<zip_uint64_t>(idx), 0, (1 << 5) | 1, 0) != 0)
    return fail_with("failed creating doc.kml entry: ");
  if (zip_close(z) != 0) return fail_with("failed finalizing KMZ archive: ");

  std::vector<uint8_t> bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  bool ok = zip_source_stat(out_src, &st) == 0 && zip_source_open(out_src) == 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.size));
    ok = zip_source_read(out_src, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size());
    zip_source_close(out_src);
  }
  std::string msg = ok ? "" : error_text(zip_source_error(out_src));
  zip_source_free(out_src);
  if (!ok) return kxbase::Err(kmz_error("failed finalizing KMZ archive: " + msg));
  return bytes;
}

}  // namespace kxvector::kmz
