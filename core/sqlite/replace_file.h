// Writing a whole database image to a path that other programs may hold
// open as a database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace gorvex::sqlite {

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
