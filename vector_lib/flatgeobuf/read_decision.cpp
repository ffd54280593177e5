#include "vector_lib/flatgeobuf/read_decision.h"

#include <cstdio>

#include "vector_lib/flatgeobuf/flatgeobuf.h"
#include "vector_lib/flatgeobuf/probes.h"
#include "vector_lib/registry/text_util.h"

namespace kxvector::flatgeobuf {
namespace {

void telemetry_line(const std::string& text) {
  if (!telemetry_enabled()) return;
  const std::string line = "flatgeobuf indexed read: " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

std::string shown(const std::string& path) { return registry_text::utf8_lossy(path); }

void accepted(const std::string& path, const char* decision, uint64_t expected, uint64_t parsed) {
  FGB_INDEXED_NATIVE_ACCEPTED.fetch_add(1);
  maybe_log_indexed_read_decision(path, decision, expected, parsed);
}

void rejected(const std::string& path, const char* decision, uint64_t expected, uint64_t parsed) {
  FGB_INDEXED_NATIVE_REJECTED.fetch_add(1);
  maybe_log_indexed_read_decision(path, decision, expected, parsed);
}

GeoError short_read(uint64_t declared, uint64_t read) {
  return GeoError::not_flatgeobuf("header declares " + std::to_string(declared) + " features but only " +
                                  std::to_string(read) + " could be read");
}

}  // namespace

ReadSteps library_read_steps() {
  ReadSteps steps;
  steps.indexed_exact = [](std::span<const uint8_t> bytes, uint64_t expected) {
    return from_bytes_indexed_exact(bytes, expected);
  };
  steps.native = [](std::span<const uint8_t> bytes) { return from_bytes(bytes); };
  steps.with_expected_count = [](std::span<const uint8_t> bytes, std::optional<uint64_t> expected) {
    return from_bytes_with_expected_count(bytes, expected);
  };
  steps.outside_count = [](const std::string& path) { return ogr_feature_count(path); };
  return steps;
}

GeoResult<Layer> read_guarded(const std::string& path, std::span<const uint8_t> bytes, const ReadSteps& steps) {
  const std::optional<uint16_t> node_size = header_index_node_size(bytes);
  const bool indexed = node_size && *node_size != 0;
  const uint64_t h = header_features_count(bytes).value_or(0);

  if (indexed) {
    const uint64_t e = h > 0 ? h : steps.outside_count(path).value_or(0);
    if (e > 0) {
      GeoResult<Layer> direct = steps.indexed_exact(bytes, e);
      if (!direct.ok()) {
        telemetry_line("indexed-direct-error path=" + shown(path) + " expected_count=" + std::to_string(e) +
                       " error=" + direct.error().text());
      } else if (direct.value().features.size() == e) {
        accepted(path, "indexed-direct-accepted", e, e);
        return direct;
      } else {
        telemetry_line("indexed-direct-rejected path=" + shown(path) + " expected_count=" + std::to_string(e) +
                       " parsed_count=" + std::to_string(direct.value().features.size()));
      }
    }
  }

  GeoResult<Layer> native = steps.native(bytes);
  if (!indexed) {
    if (native.ok() && h > 0 && native.value().features.size() < h)
      return kxbase::Err(short_read(h, native.value().features.size()));
    return native;
  }

  // A second parse with the count ogrinfo reports, accepted only when it
  // yields exactly that many features.
  auto override_with = [&](uint64_t o) -> std::optional<Layer> {
    GeoResult<Layer> again = steps.with_expected_count(bytes, o);
    if (!again.ok() || again.value().features.size() != o) return std::nullopt;
    accepted(path, "native-accepted-via-override", o, o);
    return std::move(again).value();
  };

  if (!native.ok()) {
    rejected(path, "native-error", h, 0);
    telemetry_line("native-error-detail path=" + shown(path) + " error=" + native.error().text());
    if (h > 0) return native;
    const std::optional<uint64_t> o = steps.outside_count(path);
    if (!o) return native;
    if (std::optional<Layer> layer = override_with(*o)) return std::move(*layer);
    return native;
  }

  const uint64_t p = native.value().features.size();
  if (h > 0 && p == h) {
    accepted(path, "native-accepted", h, h);
    return native;
  }
  rejected(path, "native-rejected", h, p);
  if (h > 0) {
    // The header promises more features than the file yields: a short read
    // is a failure, never a silently incomplete layer.
    if (p < h)
      return kxbase::Err(short_read(h, p));
    return native;
  }
  const std::optional<uint64_t> o = steps.outside_count(path);
  if (!o) return native;
  if (*o == p) {
    accepted(path, "native-accepted-via-ogrinfo", *o, *o);
    return native;
  }
  if (std::optional<Layer> layer = override_with(*o)) return std::move(*layer);
  return native;
}

}  // namespace kxvector::flatgeobuf
