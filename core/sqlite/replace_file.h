// Writing a whole database image to a path that other programs may hold
// open as a database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace gorvex::sqlite {

// Whether `path` is a file that starts with the SQLite header.
bool existing_database(const std::string& path);

// A write-ahead log beside the file holds commits the file lacks, and
// SQLite would replay it onto a changed file: refused (IoError,
// Unsupported) until the program that keeps it checkpoints or closes the
// database. `action` ends the message: "replacing it", "adding to it".
Result<void> refuse_pending_log(const std::string& path, std::string_view action);

// `image` written to `path`. A path that holds no SQLite database gets a
// temporary sibling renamed into place. An existing database is replaced in
// place inside a write transaction, under SQLite's locks and journal, as
// VACUUM replaces a file: a program holding it open then reads the new
// content, never a file renamed away from under it. A write-ahead log
// holding commits the file lacks is refused (SQLite would replay it onto
// the new content), and so is a lock held past the dataset wait limit; in
// both cases the file is left as it was.
Result<void> write_database_file(const std::string& path, std::vector<uint8_t> image);

}  // namespace gorvex::sqlite
