#pragma once
// Large buffers filled at once: on a virtual machine, taking their pages one
// fault at a time costs more than the work that fills them, while the kernel
// can populate a whole range in one call.
#include <cstddef>

namespace base_kit {

// Asks the kernel to back [p, p + bytes) with writable pages now. Only the
// pages wholly inside the range are touched; a kernel without the call, or
// any failure, leaves things as they were.
void prefault(void* p, std::size_t bytes);

}  // namespace base_kit
