#include "base/cancel.h"

namespace kxbase::cancel_detail {

thread_local CancelToken* current = nullptr;

}  // namespace kxbase::cancel_detail
