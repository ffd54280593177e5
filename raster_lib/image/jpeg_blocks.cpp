#include "raster_lib/image/jpeg_blocks.h"

#include <jerror.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <new>

#include "base/pool_prefault.h"

namespace kxraster::image {

namespace {

[[noreturn]] void fail(j_common_ptr info, int code) {
  info->err->msg_code = code;
  (*info->err->error_exit)(info);
  std::abort();  // error_exit does not return
}

JpegBlockArrays& owner(j_common_ptr info) { return *static_cast<JpegBlockArrays*>(info->client_data); }

// Below this the arrays come from calloc: a mapping of its own is not worth
// a system call and the page-table work.
constexpr size_t kMapFrom = size_t{1} << 20;

}  // namespace

void JpegBlockArrays::attach(jpeg_decompress_struct& d) {
  d.client_data = this;
  library_realize_ = d.mem->realize_virt_arrays;
  d.mem->request_virt_barray = request;
  d.mem->realize_virt_arrays = realize;
  d.mem->access_virt_barray = access;
}

void JpegBlockArrays::let_read(jpeg_compress_struct& c) { c.mem->access_virt_barray = access; }

jvirt_barray_ptr JpegBlockArrays::request(j_common_ptr info, int pool_id, boolean, JDIMENSION blocks_per_row,
                                          JDIMENSION row_count, JDIMENSION) {
  if (pool_id != JPOOL_IMAGE) fail(info, JERR_BAD_POOL_ID);
  JpegBlockArrays& self = owner(info);
  Array* made = nullptr;
  try {
    self.arrays_.push_back(std::make_unique<Array>());
    made = self.arrays_.back().get();
  } catch (const std::bad_alloc&) {
  }
  if (!made) fail(info, JERR_OUT_OF_MEMORY);
  made->blocks_per_row = blocks_per_row;
  made->row_count = row_count;
  return reinterpret_cast<jvirt_barray_ptr>(made);
}

void JpegBlockArrays::realize(j_common_ptr info) {
  JpegBlockArrays& self = owner(info);
  self.library_realize_(info);  // the sample arrays, and anything else the library keeps
  if (self.memory_ || self.arrays_.empty()) return;
  size_t total = 0;
  for (const auto& a : self.arrays_) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(size_t{a->blocks_per_row} * sizeof(JBLOCK), size_t{a->row_count}, &bytes) ||
        __builtin_add_overflow(total, bytes, &total))
      fail(info, JERR_OUT_OF_MEMORY);
  }
  if (total == 0) total = 1;
  void* memory = nullptr;
  bool mapped = false;
#if defined(__linux__)
  if (total >= kMapFrom) {
    void* p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      memory = p;
      mapped = true;
      kxbase::prefault_for_write_on_pool(p, total);
    }
  }
#endif
  if (!memory) memory = std::calloc(1, total);  // zeroed either way: coefficients start at zero
  if (!memory) fail(info, JERR_OUT_OF_MEMORY);
  self.memory_ = memory;
  self.bytes_ = total;
  self.mapped_ = mapped;
  bool ok = true;
  try {
    auto* at = static_cast<JBLOCK*>(memory);
    for (const auto& a : self.arrays_) {
      a->rows.resize(a->row_count);
      for (JDIMENSION r = 0; r < a->row_count; ++r, at += a->blocks_per_row) a->rows[r] = at;
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) fail(info, JERR_OUT_OF_MEMORY);
}

JBLOCKARRAY JpegBlockArrays::access(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start_row,
                                    JDIMENSION rows, boolean) {
  Array& a = *reinterpret_cast<Array*>(array);
  if (a.rows.empty() || start_row > a.row_count || rows > a.row_count - start_row)
    fail(info, JERR_BAD_VIRTUAL_ACCESS);
  return a.rows.data() + start_row;
}

void JpegBlockArrays::release() {
  if (memory_) {
#if defined(__linux__)
    if (mapped_) ::munmap(memory_, bytes_);
    else std::free(memory_);
#else
    std::free(memory_);
#endif
  }
  memory_ = nullptr;
  bytes_ = 0;
  mapped_ = false;
  for (auto& a : arrays_) std::vector<JBLOCKROW>().swap(a->rows);
}

}  // namespace kxraster::image
