#include "core/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/mapped_file.h"
#include "base/kept_descriptors.h"

namespace gorvex {

namespace {

Error unexpected_eof() { return Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer")); }

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::shared_ptr<const std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_->size(); }
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset >= bytes_->size()) return size_t{0};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes_->size() - offset));
    std::memcpy(out.data(), bytes_->data() + offset, n);
    return n;
  }
  std::optional<std::span<const uint8_t>> view(uint64_t offset, uint64_t length) const override {
    if (offset > bytes_->size() || length > bytes_->size() - offset) return std::nullopt;
    return std::span<const uint8_t>(*bytes_).subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

class MappedSource final : public ByteSource {
 public:
  explicit MappedSource(std::shared_ptr<const kxbase::MappedFile> file) : file_(std::move(file)) {}
  uint64_t size() const override { return file_->bytes().size(); }
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    const auto bytes = file_->bytes();
    if (offset >= bytes.size()) return size_t{0};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes.size() - offset));
    std::memcpy(out.data(), bytes.data() + offset, n);
    return n;
  }
  std::optional<std::span<const uint8_t>> view(uint64_t offset, uint64_t length) const override {
    const auto bytes = file_->bytes();
    if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
    return bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
  }
  void done_with(uint64_t offset, uint64_t length) const override {
    if (const auto range = view(offset, length)) file_->release(*range);
  }

 private:
  std::shared_ptr<const kxbase::MappedFile> file_;
};

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { kxbase::close_keeping_locks(fd_); }
  uint64_t size() const override { return size_; }
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    if (offset >= size_) return size_t{0};
    size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), size_ - offset));
    size_t done = 0;
    while (done < want) {
      ssize_t r = ::pread(fd_, out.data() + done, want - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return kxbase::Err(Error(kxbase::IoError::last_os_error()));
      }
      if (r == 0) break;  // the file shrank since it was opened
      done += static_cast<size_t>(r);
    }
    return done;
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

Result<void> ByteSource::read_exact_at(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    KX_ASSIGN_OR_RETURN(size_t n, read_at(offset + done, out.subspan(done)));
    if (n == 0) return kxbase::Err(unexpected_eof());
    done += n;
  }
  return {};
}

Result<std::vector<uint8_t>> ByteSource::read_vec(uint64_t offset, uint64_t length) const {
  const uint64_t total = size();
  if (offset > total || length > total - offset) return kxbase::Err(unexpected_eof());
  // The size of a remote object comes from a response header; grow the
  // buffer with the bytes actually read so that a false size cannot make us
  // allocate far more than the data we get.
  constexpr uint64_t kStep = 64ull << 20;
  std::vector<uint8_t> out;
  while (out.size() < length) {
    const size_t done = out.size();
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kStep, length - done));
    out.resize(done + step);
    KX_RETURN_IF_ERROR(read_exact_at(offset + done, std::span<uint8_t>(out).subspan(done)));
  }
  return out;
}

std::shared_ptr<ByteSource> memory_source(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  return std::make_shared<MemorySource>(std::move(bytes));
}

std::shared_ptr<ByteSource> memory_source(std::vector<uint8_t> bytes) {
  return memory_source(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
}

Result<std::shared_ptr<ByteSource>> mapped_source(const std::string& path) {
  if (auto m = kxbase::MappedFile::open(path)) return std::shared_ptr<ByteSource>(std::make_shared<MappedSource>(*m));
  return file_source(path);
}

Result<std::shared_ptr<ByteSource>> fd_source(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error e(kxbase::IoError::last_os_error());
    kxbase::close_keeping_locks(fd);
    return kxbase::Err(std::move(e));
  }
  if (S_ISDIR(st.st_mode)) {
    kxbase::close_keeping_locks(fd);
    return kxbase::Err(Error(kxbase::IoError::from_errno(EISDIR)));
  }
  return std::shared_ptr<ByteSource>(std::make_shared<FileSource>(fd, static_cast<uint64_t>(st.st_size)));
}

Result<std::shared_ptr<ByteSource>> file_source(const std::string& path) {
  int fd = kxbase::open_keeping_locks(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  return fd_source(fd);
}

}  // namespace gorvex
