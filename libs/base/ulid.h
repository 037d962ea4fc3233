// ULIDs: 128-bit ids made of a 48-bit Unix time in milliseconds and 80 random bits, written as
// 26 upper-case characters of the Crockford base32 alphabet. Their text sorts by time, so the
// smallest id of a set is the oldest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velloran::base {

using UlidRandom = std::array<std::uint8_t, 10>;

// The text of the ULID with time `ms` (only its low 48 bits count) and the given random part.
std::string ulid_from(std::uint64_t ms, const UlidRandom& random);

// A new ULID for the current time. Ids made by this process are strictly increasing: within one
// millisecond (or when the clock steps back) the previous random part is incremented instead of
// drawing a new one.
std::string new_ulid();

// True for 26 characters of the alphabet whose first is at most "7" (128 bits).
bool is_ulid(std::string_view text);

}  // namespace velloran::base
