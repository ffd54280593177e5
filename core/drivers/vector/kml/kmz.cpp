// KMZ archives: a main KML document and the documents it links, read from
// and written to a ZIP archive held in memory.
#include <filesystem>

#include "base/text.h"
#include "base/utf8.h"
#include "base/zip/extract_limits.h"
#include "base/zip/memory_zip.h"
#include "core/drivers/vector/kml/kml.h"
#include "core/drivers/vector/text_common.h"

namespace gorvex::drivers::kml {

using kxvector::Layer;

namespace {

// The whole entry, inflated only up to its declared size, within the
// extraction limits and never past kMaxEntryBytes in memory.
Result<std::string> read_entry(const kxbase::zip::Reader& archive, uint64_t index) {
  const auto limits = kxbase::zip::ExtractLimits::from_env();
  if (const auto sizes = archive.sizes(index))
    if (auto over = limits.exceeded(sizes->inflated, sizes->compressed))
      return kxbase::Err(Error::zip("a KMZ entry is refused: " + *over));
  auto text = archive.read(index, kMaxEntryBytes);
  if (text.ok()) return std::move(text).value();
  const kxbase::zip::ReadFailure& f = text.error();
  switch (f.kind) {
    case kxbase::zip::ReadFailure::Kind::LargerThanCap:
      return kxbase::Err(Error::zip(f.text + ", more than the " + std::to_string(kMaxEntryBytes) + " read from one entry"));
    case kxbase::zip::ReadFailure::Kind::Short:
      return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other, "a KMZ entry could not be read in full")));
    default:
      return kxbase::Err(Error::zip(f.text));
  }
}

std::string stem_or_layer(std::string_view entry) {
  std::string stem = std::filesystem::path(std::string(entry)).stem().string();
  if (stem.empty() || !kxbase::is_valid_utf8(stem)) return "layer";
  return stem;
}

}  // namespace

Result<std::vector<Layer>> parse_kmz(std::string_view bytes, const std::string& default_name) {
  auto opened = kxbase::zip::Reader::open({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  if (!opened.ok()) return kxbase::Err(Error::zip(opened.error()));
  const kxbase::zip::Reader& archive = opened.value();
  // Entry names in archive order; names libzip cannot give are left out.
  std::vector<std::pair<uint64_t, std::string>> entries;
  for (uint64_t i = 0; i < archive.count(); ++i)
    if (const char* name = archive.name(i)) entries.emplace_back(i, name);
  const std::pair<uint64_t, std::string>* main = nullptr;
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
  KX_ASSIGN_OR_RETURN(std::string main_bytes, read_entry(archive, main->first));
  KX_ASSIGN_OR_RETURN(const std::string main_text, xml::decode(std::move(main_bytes)));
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
    const std::pair<uint64_t, std::string>* target = nullptr;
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
    KX_ASSIGN_OR_RETURN(std::string linked_bytes, read_entry(archive, target->first));
    KX_ASSIGN_OR_RETURN(const std::string linked_text, xml::decode(std::move(linked_bytes)));
    KX_ASSIGN_OR_RETURN(std::vector<Layer> more, parse_with(linked_text, name, true));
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
  std::vector<kxbase::zip::Entry> files;
  files.reserve(entries.size());
  for (const auto& [name, text] : entries)
    files.push_back({name, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}});
  auto zipped = kxbase::zip::write_archive(files);
  if (!zipped.ok()) return kxbase::Err(Error::zip(zipped.error().text));
  return vector::write_file(path, std::string_view(reinterpret_cast<const char*>(zipped.value().data()), zipped.value().size()));
}

}  // namespace gorvex::drivers::kml
