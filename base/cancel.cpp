#include "base/cancel.h"

namespace kxbase::cancel_detail {

constinit thread_local CancelToken* current = nullptr;

}  // namespace kxbase::cancel_detail
