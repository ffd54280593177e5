#include "core/sqlite/replace_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/atomic_file.h"
#include "base/dataset_lock.h"
#include "base/sqlite/format.h"
#include "base/sqlite/wal.h"
#include "base/sqlite/write_transaction.h"

namespace gorvex::sqlite {

bool existing_database(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[16] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == sizeof head && std::memcmp(head, kxbase::sqlite::kMagic, sizeof head) == 0;
}

Result<void> refuse_pending_log(const std::string& path, std::string_view action) {
  std::error_code ec;
  const std::string wal = kxbase::sqlite::wal_path(path);
  if (std::filesystem::is_regular_file(wal, ec) && std::filesystem::file_size(wal, ec) > 0 && !ec)
    return kxbase::Err(Error(kxbase::IoError(
        kxbase::IoErrorKind::Unsupported,
        "'" + path + "' has a write-ahead log with changes not yet in the file (is it open in another "
        "program?); close or checkpoint it before " + std::string(action) + "; nothing was written")));
  return {};
}

Result<void> write_database_file(const std::string& path, std::vector<uint8_t> image) {
  if (!existing_database(path)) {
    auto w = kxbase::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    if (!w.ok()) return kxbase::Err(Error(std::move(w).error()));
    return {};
  }
  KX_RETURN_IF_ERROR(refuse_pending_log(path, "replacing it"));
  KX_ASSIGN_OR_RETURN(kxbase::sqlite::WriteTransaction txn,
                      kxbase::sqlite::WriteTransaction::begin(path, kxbase::DatasetLock::wait_limit()));
  KX_RETURN_IF_ERROR(txn.commit_image(std::move(image)));
  return {};
}

}  // namespace gorvex::sqlite
