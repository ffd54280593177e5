// The compressions of tile archives: gzip and Zstandard decoding with a cap
// on the output size (directories, metadata and tiles come from files we do
// not trust, and a few kilobytes of deflate can expand to gigabytes), and
// gzip encoding as every written archive uses it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace gorvex::tiles::codec {

using CodecResult = kxbase::Result<std::vector<uint8_t>, std::string>;

// The first gzip member of `in`, decoded; bytes after it are ignored. Output
// beyond `cap` bytes fails with "output larger than {cap} bytes".
CodecResult gunzip(std::span<const uint8_t> in, uint64_t cap);
// The first Zstandard frame of `in`, decoded, with the same cap.
CodecResult unzstd(std::span<const uint8_t> in, uint64_t cap);
// One gzip member at deflate level 6, header without name, comment or extra
// field and with modification time 0.
CodecResult gzip(std::span<const uint8_t> in);

}  // namespace gorvex::tiles::codec
