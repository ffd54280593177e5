// The committed state of a database in write-ahead-log mode. A writer in WAL
// mode appends changed pages to "<db>-wal" and copies them back into the
// database file only at a checkpoint, so until then the file alone holds
// stale pages: a reader must take each page from the log's last committed
// frame that holds it, as SQLite itself does.
//
// A frame counts when its salts equal the log header's and the running
// checksum (over the header and every frame before it) matches; frames after
// the last valid commit frame (one that records the database size) are an
// unfinished transaction and are ignored, as is a log whose header is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kxbase::sqlite {

// The database image with the log's committed frames applied and cut to the
// size the last commit recorded; none when the log holds no committed frame
// (or is not a write-ahead log of this page size), which leaves the file as
// it is.
std::optional<std::vector<uint8_t>> apply_wal(std::span<const uint8_t> db, std::span<const uint8_t> wal,
                                              uint32_t page_size);

// The path of a database's log: the path with "-wal" appended.
inline std::string wal_path(const std::string& db_path) { return db_path + "-wal"; }

}  // namespace kxbase::sqlite
