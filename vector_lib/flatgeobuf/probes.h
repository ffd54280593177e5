// FlatGeobuf facts the format registry needs before any feature is parsed:
// the header's index node size and feature count, a feature count from the
// outside program ogrinfo, the read-decision counters and their telemetry.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kxvector::flatgeobuf {

// The header's index node size: 16 when the field is absent, 0 for a file
// without spatial index; none unless the bytes start with the magic and a
// patch byte of 0 or 1, the header length fits the bytes and the header
// table verifies at the start of its region or after a size prefix.
std::optional<uint16_t> header_index_node_size(std::span<const uint8_t> bytes);
// The header's feature count under the same rules; 0 when absent.
std::optional<uint64_t> header_features_count(std::span<const uint8_t> bytes);

// Limits of one ogrinfo run.
struct ProgramLimits {
  std::chrono::milliseconds time_limit{30000};
  size_t output_cap = 16u << 20;  // bytes of standard output kept
};

// Runs `ogrinfo -ro -so -al <path>` by argument list (PATH search, no
// shell). None when the program cannot be started, runs past the time
// limit or the output cap, or exits non-zero; otherwise the first output
// line that, trimmed, starts with "feature count:" (any ASCII case) and
// whose trimmed rest is a decimal number (optional '+', no overflow).
std::optional<uint64_t> ogr_feature_count(const std::string& path, const ProgramLimits& limits = {});
// The line rule above over a program's output (exposed for tests).
std::optional<uint64_t> feature_count_from_output(std::string_view output);

// KXQ_FGB_TELEMETRY, read at every call, trimmed and lower-cased, is one of
// "1", "on", "yes", "true".
bool telemetry_enabled();

// With telemetry on, one line to standard error:
// "flatgeobuf indexed read: decision={} path={} expected_count={}
//  parsed_count={} counters={native_accepted:{}, native_rejected:{}}".
void maybe_log_indexed_read_decision(const std::string& path, std::string_view decision, uint64_t expected,
                                     uint64_t parsed);

// Process-wide decision counters: zero at start, never reset.
inline std::atomic<uint64_t> FGB_INDEXED_NATIVE_ACCEPTED{0};
inline std::atomic<uint64_t> FGB_INDEXED_NATIVE_REJECTED{0};

}  // namespace kxvector::flatgeobuf
