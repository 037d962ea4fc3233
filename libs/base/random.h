// The one source of secure random bytes of the code base: the kernel's getrandom(2).
// Everything that needs unpredictable bytes (ids, tokens) takes them from here.
#pragma once

#include <cstdint>
#include <span>
#include <system_error>

#include "base/result.h"

namespace velloran::base {

// Fills `out` with cryptographically secure random bytes. Blocks only until the kernel's pool
// is initialised at boot. Without a working kernel source (a kernel or sandbox that refuses the
// call) it fails with the system's error, and `out` must not be used: predictable bytes are
// never handed back.
[[nodiscard]] Result<void, std::error_code> random_bytes(std::span<std::uint8_t> out);

}  // namespace velloran::base
