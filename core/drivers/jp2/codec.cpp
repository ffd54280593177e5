#include "core/drivers/jp2/codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/thread_pool.h"

namespace gorvex::drivers::jp2::codec {

size_t read_fn(void* dest, size_t count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  if (!dest || s->pos >= s->bytes.size()) return size_t(-1);
  const size_t n = std::min<uint64_t>(count, s->bytes.size() - s->pos);
  std::memcpy(dest, s->bytes.data() + s->pos, n);
  s->pos += n;
  return n;
}

int64_t skip_fn(int64_t count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const int64_t to = int64_t(s->pos) + count;
  s->pos = to < 0 ? 0 : uint64_t(to);
  return count;
}

int seek_fn(int64_t offset, void* user) {
  static_cast<MemoryStream*>(user)->pos = offset < 0 ? 0 : uint64_t(offset);
  return 1;
}

size_t write_fn(void* src, size_t count, void* user) {
  auto* s = static_cast<MemoryStream*>(user);
  const uint64_t end = s->pos + count;
  if (end > s->bytes.size()) s->bytes.resize(end, 0);
  std::memcpy(s->bytes.data() + s->pos, src, count);
  s->pos = end;
  return count;
}

namespace {

OPJ_SIZE_T opj_read(void* b, OPJ_SIZE_T n, void* u) { return read_fn(b, n, u); }
OPJ_OFF_T opj_skip(OPJ_OFF_T n, void* u) { return skip_fn(n, u); }
OPJ_BOOL opj_seek(OPJ_OFF_T n, void* u) { return seek_fn(n, u); }
OPJ_SIZE_T opj_write(void* b, OPJ_SIZE_T n, void* u) { return write_fn(b, n, u); }

// Releases, in order, the image, the codec and the stream of one call.
struct Handles {
  opj_image_t* image = nullptr;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  bool image_first = true;
  ~Handles() {
    if (image_first && image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
    if (!image_first && image) opj_image_destroy(image);
  }
};

}  // namespace

Result<Image> decode(std::vector<uint8_t> file) {
  static const uint8_t kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
  const bool j2k = file.size() >= 4 && std::memcmp(file.data(), kCodestream, 4) == 0;
  auto mem = std::make_unique<MemoryStream>();
  mem->bytes = std::move(file);
  const Error failed = Error::invalid_data("cannot decode the JPEG 2000 codestream");
  Handles h;
  h.stream = opj_stream_default_create(OPJ_TRUE);
  if (!h.stream) return kxbase::Err(failed);
  opj_stream_set_read_function(h.stream, opj_read);
  opj_stream_set_skip_function(h.stream, opj_skip);
  opj_stream_set_seek_function(h.stream, opj_seek);
  opj_stream_set_user_data_length(h.stream, mem->bytes.size());
  opj_stream_set_user_data(h.stream, mem.get(), nullptr);
  h.codec = opj_create_decompress(j2k ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  if (!h.codec) return kxbase::Err(failed);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(h.codec, &params)) return kxbase::Err(failed);
  // Code blocks decode on as many threads as the pool has (one under a
  // single-processor affinity mask); a library built without threads
  // refuses, and decodes on this one.
  const size_t threads = kxbase::global_pool().size();
  if (threads > 1) opj_codec_set_threads(h.codec, static_cast<int>(threads));
  if (!opj_read_header(h.stream, h.codec, &h.image) || !h.image) return kxbase::Err(failed);
  if (!opj_decode(h.codec, h.stream, h.image) || !opj_end_decompress(h.codec, h.stream)) return kxbase::Err(failed);
  if (h.image->numcomps == 0 || !h.image->comps) return kxbase::Err(failed);
  Image out;
  out.width = h.image->comps[0].w;
  out.height = h.image->comps[0].h;
  for (OPJ_UINT32 c = 0; c < h.image->numcomps; ++c) {
    const opj_image_comp_t& comp = h.image->comps[c];
    if (comp.w != out.width || comp.h != out.height || !comp.data)
      return kxbase::Err(Error::unsupported("JPEG 2000 components with different sizes are not supported"));
  }
  const size_t n = out.width * out.height;
  for (OPJ_UINT32 c = 0; c < h.image->numcomps; ++c) {
    const opj_image_comp_t& comp = h.image->comps[c];
    Component k;
    k.samples.assign(comp.data, comp.data + n);
    k.precision = comp.prec;
    k.is_signed = comp.sgnd != 0;
    out.components.push_back(std::move(k));
  }
  return out;
}

Result<std::vector<uint8_t>> encode(size_t width, size_t height, const std::vector<Component>& components) {
  const size_t n = components.size();
  std::vector<opj_image_cmptparm_t> parms(n);
  for (size_t i = 0; i < n; ++i) {
    std::memset(&parms[i], 0, sizeof parms[i]);
    parms[i].dx = parms[i].dy = 1;
    parms[i].w = OPJ_UINT32(width);
    parms[i].h = OPJ_UINT32(height);
    parms[i].prec = components[i].precision;
    parms[i].sgnd = components[i].is_signed ? 1 : 0;
  }
  auto mem = std::make_unique<MemoryStream>();
  Handles h;
  h.image_first = false;  // compressor, stream, then image
  h.image = opj_image_create(OPJ_UINT32(n), parms.data(), n == 3 || n == 4 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  if (!h.image) return kxbase::Err(Error::invalid_data("cannot create the JPEG 2000 image"));
  h.image->x0 = h.image->y0 = 0;
  h.image->x1 = OPJ_UINT32(width);
  h.image->y1 = OPJ_UINT32(height);
  for (size_t i = 0; i < std::min<size_t>(n, h.image->numcomps); ++i)
    std::memcpy(h.image->comps[i].data, components[i].samples.data(), width * height * sizeof(int32_t));

  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  p.irreversible = 0;
  const size_t side = std::min(width, height);
  p.numresolution = side >= 32 ? 6 : side >= 16 ? 5 : side >= 8 ? 4 : side >= 4 ? 3 : side >= 2 ? 2 : 1;
  p.tcp_mct = n >= 3 && components[0].precision == components[1].precision &&
                      components[1].precision == components[2].precision
                  ? 1
                  : 0;
  if (width > 1024 || height > 1024) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tx0 = p.cp_ty0 = 0;
    p.cp_tdx = p.cp_tdy = 1024;
  }
  const Error failed = Error::invalid_data("JPEG 2000 encoding failed");
  h.codec = opj_create_compress(OPJ_CODEC_J2K);
  h.stream = opj_stream_default_create(OPJ_FALSE);
  if (!h.stream || !h.codec) return kxbase::Err(failed);
  opj_stream_set_write_function(h.stream, opj_write);
  opj_stream_set_skip_function(h.stream, opj_skip);
  opj_stream_set_seek_function(h.stream, opj_seek);
  opj_stream_set_user_data(h.stream, mem.get(), nullptr);
  const bool ok = opj_setup_encoder(h.codec, &p, h.image) && opj_start_compress(h.codec, h.image, h.stream) &&
                  opj_encode(h.codec, h.stream) && opj_end_compress(h.codec, h.stream);
  if (!ok) return kxbase::Err(failed);
  // The stream may still hold buffered bytes: they reach the memory stream
  // when it is destroyed.
  opj_destroy_codec(h.codec);
  h.codec = nullptr;
  opj_stream_destroy(h.stream);
  h.stream = nullptr;
  return std::move(mem->bytes);
}

}  // namespace gorvex::drivers::jp2::codec
