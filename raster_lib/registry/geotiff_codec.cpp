#include "raster_lib/registry/geotiff_codec.h"

#include <atomic>

namespace kxraster::geotiff_codec {
namespace {
std::atomic<ReadFn> g_reader{nullptr};
std::atomic<WriteFn> g_writer{nullptr};
}  // namespace

void install_reader(ReadFn read) { g_reader.store(read, std::memory_order_release); }
void install_writer(WriteFn write) { g_writer.store(write, std::memory_order_release); }
ReadFn reader() { return g_reader.load(std::memory_order_acquire); }
WriteFn writer() { return g_writer.load(std::memory_order_acquire); }

}  // namespace kxraster::geotiff_codec
