// A FlatGeobuf feature checked by the FlatBuffers verifier's own rules, in
// one pass without a call per field: the reader verifies every feature of a
// file, and the library's verifier calls out of line (through the PLT) for
// each table, offset and vector.
#pragma once

#include <cstdint>
#include <span>

namespace gorvex::drivers::flatgeobuf {

// True where the size-prefixed Feature buffer `buf` (its first byte 8-byte
// aligned) is shown to pass flatbuffers::Verifier::VerifySizePrefixedBuffer
// <Feature> at a depth cap of 64: the same bounds, alignment, offset and
// vtable checks over the feature, its properties and its geometry with
// every part. False means only "not shown" (a damaged buffer, or a feature
// carrying its own columns): the caller then asks the library's verifier.
bool feature_shown_valid(std::span<const uint8_t> buf);

}  // namespace gorvex::drivers::flatgeobuf
