#include <zyk_common/wipe.hpp>

#include <sodium.h>

namespace zyk_common {

void wipe_memory(void* data, std::size_t size) {
  if (data != nullptr && size > 0) sodium_memzero(data, size);
}

}  // namespace zyk_common
