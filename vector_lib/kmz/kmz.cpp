#include "vector_lib/kmz/kmz.h"

#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "base/zip/extract_limits.h"
#include "base/zip/memory_zip.h"
#include "vector_lib/kml/kml.h"
#include "vector_lib/xml/xml_tree.h"

namespace kxvector::kmz {

namespace {

GeoError kmz_error(std::string msg) { return GeoError::kmz(std::move(msg)); }

// The whole entry, inflated at most up to `cap` bytes, as UTF-8 text in the
// encoding the document declares.
GeoResult<std::string> read_entry(const kxbase::zip::Reader& archive, uint64_t i, uint64_t cap) {
  const std::string prefix = "failed reading KML entry " + std::to_string(i) + ": ";
  const kxbase::zip::ExtractLimits limits = kxbase::zip::ExtractLimits::from_env();
  if (const auto sizes = archive.sizes(i))
    if (auto over = limits.exceeded(sizes->inflated, sizes->compressed)) return kxbase::Err(kmz_error(prefix + *over));
  auto text = archive.read(i, cap);
  if (!text.ok()) {
    const kxbase::zip::ReadFailure& f = text.error();
    if (f.kind == kxbase::zip::ReadFailure::Kind::LargerThanCap)
      return kxbase::Err(kmz_error(prefix + "it inflates to more than " + std::to_string(cap) + " bytes"));
    return kxbase::Err(kmz_error(prefix + f.text));
  }
  auto decoded = xml::document_text(std::move(text).value());
  if (!decoded.ok()) {
    const GeoError& e = decoded.error();
    if (e.kind() == GeoError::Kind::NotImplemented) return kxbase::Err(e);
    return kxbase::Err(kmz_error(prefix + (e.source() ? e.source()->text() : e.text())));
  }
  return std::move(decoded).value();
}

// The file name of an entry without folder and extension; "layer" when
// nothing is left or it is no UTF-8.
std::string entry_stem(std::string_view entry) {
  if (const size_t slash = entry.rfind('/'); slash != std::string_view::npos) entry.remove_prefix(slash + 1);
  if (const size_t dot = entry.rfind('.'); dot != std::string_view::npos && dot > 0) entry = entry.substr(0, dot);
  if (entry.empty() || !kxbase::is_valid_utf8(entry)) return "layer";
  return std::string(entry);
}

// The archive entries the document's NetworkLinks name, in document order,
// each with the link's name (the entry's stem without one); links to
// anything outside the archive, and to the document itself, are never
// followed.
std::vector<std::pair<uint64_t, std::string>> linked_entries(const xml::XmlNode& root,
                                                            const kxbase::zip::Reader& archive, uint64_t self) {
  std::vector<std::pair<uint64_t, std::string>> out;
  std::vector<const xml::XmlNode*> stack{&root};
  while (!stack.empty()) {
    const xml::XmlNode* node = stack.back();
    stack.pop_back();
    if (node->local_name() == "NetworkLink") {
      const xml::XmlNode* link = node->child("Link");
      if (link == nullptr) link = node->child("Url");
      const xml::XmlNode* href = link ? link->child("href") : nullptr;
      if (href == nullptr) continue;
      std::string_view ref = xml::trim(href->text);
      while (ref.starts_with("./")) ref.remove_prefix(2);
      if (ref.empty() || !kxbase::ascii_lower(std::string(ref)).ends_with(".kml")) continue;
      for (uint64_t i = 0; i < archive.count(); ++i) {
        const char* name = archive.name(i);
        if (name == nullptr || ref != name || i == self) continue;
        const xml::XmlNode* title = node->child("name");
        std::string label(title ? xml::trim(title->text) : std::string_view());
        if (label.empty()) label = entry_stem(name);
        out.emplace_back(i, std::move(label));
        break;
      }
      continue;
    }
    // Children in document order: pushed last to first.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

}  // namespace

GeoResult<std::vector<Layer>> layers_from_bytes(std::span<const uint8_t> bytes, std::string_view default_name,
                                                uint64_t max_entry_bytes) {
  auto opened = kxbase::zip::Reader::open(bytes);
  if (!opened.ok()) return kxbase::Err(kmz_error("invalid zip archive: " + opened.error()));
  const kxbase::zip::Reader& archive = opened.value();
  const uint64_t n = archive.count();
  std::optional<uint64_t> chosen;
  std::optional<uint64_t> candidate;
  for (uint64_t i = 0; i < n && !chosen; ++i) {
    const char* name = archive.name(i);
    if (name == nullptr)
      return kxbase::Err(kmz_error("failed reading zip entry " + std::to_string(i) + ": " + archive.last_error()));
    const std::string low = kxbase::ascii_lower(name);
    if (low == "doc.kml") chosen = i;
    else if (!candidate && low.ends_with(".kml")) candidate = i;
  }
  if (!chosen) chosen = candidate;
  if (!chosen) return kxbase::Err(kmz_error("no .kml entry found in KMZ"));
  KX_ASSIGN_OR_RETURN(std::string text, read_entry(archive, *chosen, max_entry_bytes));
  KX_ASSIGN_OR_RETURN(std::vector<Layer> layers, kml::parse_layers(text, default_name));
  // Multi-layer writers store one document per layer and link them from
  // the main one.
  KX_ASSIGN_OR_RETURN(const xml::XmlNode root, xml::parse_xml(text, xml::kKmlPolicy));
  for (const auto& [entry, name] : linked_entries(root, archive, *chosen)) {
    KX_ASSIGN_OR_RETURN(std::string linked_text, read_entry(archive, entry, max_entry_bytes));
    KX_ASSIGN_OR_RETURN(std::vector<Layer> more, kml::parse_layers(linked_text, name, true));
    for (Layer& l : more) layers.push_back(std::move(l));
  }
  return layers;
}

GeoResult<Layer> from_bytes(std::span<const uint8_t> bytes, uint64_t max_entry_bytes) {
  KX_ASSIGN_OR_RETURN(std::vector<Layer> layers, layers_from_bytes(bytes, "layer", max_entry_bytes));
  return kml::pick_layer(std::move(layers), "layer");
}

GeoResult<std::vector<uint8_t>> to_bytes(const Layer& layer) {
  KX_ASSIGN_OR_RETURN(Layer prepared, kml::prepare_kml_layer(layer));
  const std::string text = kml::to_string(prepared);
  const kxbase::zip::Entry entry{"doc.kml", {reinterpret_cast<const uint8_t*>(text.data()), text.size()}};
  auto zipped = kxbase::zip::write_archive({&entry, 1});
  if (!zipped.ok())
    return kxbase::Err(kmz_error((zipped.error().finalizing ? "failed finalizing KMZ archive: " : "failed creating doc.kml entry: ") +
                                 zipped.error().text));
  return std::move(zipped).value();
}

}  // namespace kxvector::kmz
