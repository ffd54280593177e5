#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "vector_lib/flatgeobuf/probes.h"
#include "vector_lib/registry/text_util.h"

namespace kxvector::flatgeobuf {

bool telemetry_enabled() {
  const char* value = std::getenv("KXQ_FGB_TELEMETRY");
  if (!value) return false;
  const std::string v = kxbase::ascii_lower(registry_text::trim(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

void maybe_log_indexed_read_decision(const std::string& path, std::string_view decision, uint64_t expected,
                                     uint64_t parsed) {
  if (!telemetry_enabled()) return;
  const std::string line = "flatgeobuf indexed read: decision=" + std::string(decision) +
                           " path=" + registry_text::utf8_lossy(path) + " expected_count=" + std::to_string(expected) +
                           " parsed_count=" + std::to_string(parsed) + " counters={native_accepted:" +
                           std::to_string(FGB_INDEXED_NATIVE_ACCEPTED.load()) +
                           ", native_rejected:" + std::to_string(FGB_INDEXED_NATIVE_REJECTED.load()) + "}\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace kxvector::flatgeobuf
