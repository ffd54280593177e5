// KMZ archives: a main KML document and the documents it links, read from
// and written to a ZIP archive held in memory.
#include <zip.h>

#include <filesystem>

#include "base/text.h"
#include "base/utf8.h"
#include "core/drivers/vector/kml/kml.h"
#include "core/drivers/vector/text_common.h"
#include "core/memory.h"

namespace gorvex::drivers::kml {

using kxvector::Layer;

namespace {

Error zip_error(zip_error_t* e) { return Error::zip(e != nullptr ? zip_error_strerror(e) : "unknown error"); }

class Archive {
 public:
  static Result<Archive> open(std::string_view bytes) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (src == nullptr) {
      Error e = zip_error(&err);
      zip_error_fini(&err);
      return kxbase::Err(std::move(e));
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (z == nullptr) {
      zip_source_free(src);
      Error e = zip_error(&err);
      zip_error_fini(&err);
      return kxbase::Err(std::move(e));
    }
    zip_error_fini(&err);
    return Archive(z);
  }
  Archive(Archive&& o) noexcept : z_(std::exchange(o.z_, nullptr)) {}
  Archive(const Archive&) = delete;
  ~Archive() {
    if (z_ != nullptr) zip_discard(z_);
  }

  // Entry names in archive order: UTF-8 as stored, else read as code page
  // 437 (libzip's guess); names it cannot give are left out.
  std::vector<std::pair<zip_uint64_t, std::string>> names() const {
    std::vector<std::pair<zip_uint64_t, std::string>> out;
    const zip_int64_t n = zip_get_num_entries(z_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const char* name = zip_get_name(z_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
      if (name != nullptr) out.emplace_back(static_cast<zip_uint64_t>(i), name);
    }
    return out;
  }

  // The whole entry, inflated only up to its declared size.
  Result<std::string> read(zip_uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z_, index, 0, &st) != 0) return kxbase::Err(zip_error(zip_get_error(z_)));
    if (!(st.valid & ZIP_STAT_SIZE)) return kxbase::Err(Error::zip("an entry has no declared size"));
    if (st.size > kMaxEntryBytes)
      return kxbase::Err(Error::zip("entry '" + std::string(st.name ? st.name : "") + "' declares " +
                                    std::to_string(st.size) + " bytes, more than the " +
                                    std::to_string(kMaxEntryBytes) + " read from one entry"));
    zip_file_t* f = zip_fopen_index(z_, index, 0);
    if (f == nullptr) return kxbase::Err(zip_error(zip_get_error(z_)));
    std::string out(static_cast<size_t>(st.size), '\0');
    size_t done = 0;
    bool failed = false;
    while (done < out.size()) {
      const zip_int64_t got = zip_fread(f, out.data() + done, out.size() - done);
      if (got < 0) failed = true;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    // One byte more must find the end: an entry whose data inflates past its
    // declared size is refused rather than read without bound, and reading
    // to the end lets libzip check the CRC.
    char extra = 0;
    const zip_int64_t more = failed || done != out.size() ? 0 : zip_fread(f, &extra, 1);
    zip_fclose(f);
    if (more > 0)
      return kxbase::Err(Error::zip("entry '" + std::string(st.name ? st.name : "") +
                                    "' holds more data than its declared size"));
    if (failed || more < 0 || done != out.size())
      return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other, "a KMZ entry could not be read in full")));
    return out;
  }

 private:
  explicit Archive(zip_t* z) : z_(z) {}
  zip_t* z_;
};

std::string stem_or_layer(std::string_view entry) {
  std::string stem = std::filesystem::path(std::string(entry)).stem().string();
  if (stem.empty() || !kxbase::is_valid_utf8(stem)) return "layer";
  return stem;
}

}  // namespace

Result<std::vector<Layer>> parse_kmz(std::string_view bytes, const std::string& default_name) {
  KX_ASSIGN_OR_RETURN(const Archive archive, Archive::open(bytes));
  const auto entries = archive.names();
  const std::pair<zip_uint64_t, std::string>* main = nullptr;
  for (const auto& e : entries) {
    if (kxbase::ascii_lower(e.second) == "doc.kml") {
      main = &e;
      break;
    }
  }
  if (main == nullptr) {
    for (const auto& e : entries) {
      if (kxbase::ascii_lower(e.second).ends_with(".kml")) {
        main = &e;
        break;
      }
    }
  }
  if (main == nullptr) return kxbase::Err(Error::invalid_data("the KMZ archive holds no KML document"));
  KX_ASSIGN_OR_RETURN(std::string main_bytes, archive.read(main->first));
  const std::string main_text = xml::decode(std::move(main_bytes));
  KX_ASSIGN_OR_RETURN(std::vector<Layer> layers, parse_with(main_text, default_name, false));

  // Links name entries of this archive only; anything else (URLs, absolute
  // paths, files beside the archive) is never opened.
  KX_ASSIGN_OR_RETURN(const xml::Document doc, xml::parse(main_text));
  const xml::Element& root = doc.root();
  std::vector<const xml::Element*> links;
  root.find_all("NetworkLink", links);
  for (const xml::Element* link : links) {
    const xml::Element* l = link->child("Link");
    if (l == nullptr) l = link->child("Url");
    if (l == nullptr) continue;
    const xml::Element* href = l->child("href");
    if (href == nullptr) continue;
    std::string_view ref = vector::trim_unicode(href->text);
    if (ref.empty()) continue;
    while (ref.starts_with("./")) ref.remove_prefix(2);
    const std::pair<zip_uint64_t, std::string>* target = nullptr;
    for (const auto& e : entries) {
      if (e.second == ref) {
        target = &e;
        break;
      }
    }
    if (target == nullptr) continue;
    std::string name;
    if (auto n = link->child_text("name")) name = *n;
    else name = stem_or_layer(target->second);
    KX_ASSIGN_OR_RETURN(std::string linked_bytes, archive.read(target->first));
    KX_ASSIGN_OR_RETURN(std::vector<Layer> more, parse_with(xml::decode(std::move(linked_bytes)), name, true));
    for (Layer& m : more) layers.push_back(std::move(m));
  }
  return layers;
}

Result<std::vector<Layer>> read_kmz(const std::string& path) {
  KX_ASSIGN_OR_RETURN(const std::string bytes, vector::read_file(path));
  return parse_kmz(bytes, vector::layer_name_from_path(path));
}

Result<void> write_kmz(std::span<const Layer> layers, const std::string& path) {
  KX_ASSIGN_OR_RETURN(auto entries, kmz_entries(layers));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  files.reserve(entries.size());
  for (auto& [name, text] : entries) files.emplace_back(std::move(name), std::vector<uint8_t>(text.begin(), text.end()));
  KX_ASSIGN_OR_RETURN(const std::vector<uint8_t> zipped, memory::native::zip_entries(files));
  return vector::write_file(path, std::string_view(reinterpret_cast<const char*>(zipped.data()), zipped.size()));
}

}  // namespace gorvex::drivers::kml
