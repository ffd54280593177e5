// The whole-image coefficient arrays of a libjpeg decompressor (buffered
// image mode, jpeg_read_coefficients) held in memory of our own.
//
// libjpeg allocates them with malloc and clears them block row by block row
// as the stream is read: for a large photo tens of megabytes of fresh 4 KiB
// pages, each faulted in and cleared on the one thread that reads the
// stream, then cleared again. Here they are one anonymous mapping, which the
// kernel hands out zeroed (what the arrays must start as), advised onto huge
// pages and, when large, faulted in on the worker pool before the stream is
// read.
//
// The library reaches arrays through its memory manager's methods
// (request_virt_barray, realize_virt_arrays, access_virt_barray), which
// attach() points here for one decompressor; an encoder that is handed
// these arrays (jpeg_write_coefficients) must read them through
// let_read(). Other allocations stay the library's.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace kxraster::image {

class JpegBlockArrays {
 public:
  JpegBlockArrays() = default;
  JpegBlockArrays(const JpegBlockArrays&) = delete;
  JpegBlockArrays& operator=(const JpegBlockArrays&) = delete;
  ~JpegBlockArrays() { release(); }

  // Routes the block arrays `d` asks for from now on to this object; `d`
  // (created, not yet started) keeps `client_data` pointing here. This
  // object must outlive every use of the arrays.
  void attach(jpeg_decompress_struct& d);
  // Lets encoder `c` (created) read arrays made here.
  static void let_read(jpeg_compress_struct& c);
  // Frees the arrays' memory; their handles must not be used after.
  void release();

  // One array: rows of blocks, `rows[r]` the r-th row.
  struct Array {
    JDIMENSION blocks_per_row = 0, row_count = 0;
    std::vector<JBLOCKROW> rows;  // empty until realised
  };

 private:
  static jvirt_barray_ptr request(j_common_ptr info, int pool_id, boolean pre_zero, JDIMENSION blocks_per_row,
                                  JDIMENSION row_count, JDIMENSION max_access);
  static void realize(j_common_ptr info);
  static JBLOCKARRAY access(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start_row, JDIMENSION rows,
                            boolean writable);

  std::vector<std::unique_ptr<Array>> arrays_;
  void (*library_realize_)(j_common_ptr) = nullptr;
  void* memory_ = nullptr;
  size_t bytes_ = 0;
  bool mapped_ = false;
};

}  // namespace kxraster::image
