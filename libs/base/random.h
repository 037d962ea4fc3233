// The one source of secure random bytes of the code base: the kernel's getrandom(2).
// Everything that needs unpredictable bytes (ids, tokens) takes them from here.
#pragma once

#include <cstdint>
#include <span>

namespace velloran::base {

// Fills `out` with cryptographically secure random bytes. Blocks only until the kernel's pool
// is initialised at boot. Without a working kernel source the process cannot continue safely,
// so an unexpected failure aborts rather than handing back predictable bytes.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace velloran::base
