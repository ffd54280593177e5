// libjpeg reports a failure through error_exit, which must not return: the
// codecs here keep the message and jump back to the setjmp of the call that
// owns the codec object. Warnings and trace lines are dropped, so a normal
// read prints nothing.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kxraster::image {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void jpeg_error_exit(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

inline void jpeg_error_quiet(j_common_ptr, int) {}

// libjpeg's default error manager with the two hooks above; the result is
// what a codec object's `err` takes.
inline jpeg_error_mgr* jpeg_error_hooks(JpegError& e) {
  jpeg_error_mgr* mgr = jpeg_std_error(&e.mgr);
  mgr->error_exit = jpeg_error_exit;
  mgr->emit_message = jpeg_error_quiet;
  return mgr;
}

}  // namespace kxraster::image
