#include "base/notices.h"

namespace kxbase::notices_detail {

constinit thread_local Notices* current = nullptr;

}  // namespace kxbase::notices_detail
