// Result values: every fallible function of the code base returns std::expected.
#pragma once

#include <expected>
#include <utility>

namespace velloran::base {

template <class T, class E>
using Result = std::expected<T, E>;

// Shorthand for building the error side: `return fail(VaultError::io(...));`
template <class E>
constexpr std::unexpected<std::decay_t<E>> fail(E&& e) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

}  // namespace velloran::base

#include <string>
#include <system_error>

namespace velloran::base {

// The display text of an operating-system error: the system's message followed by the error
// number, e.g. "No such file or directory (os error 2)".
inline std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

inline std::string os_error_text(int errno_value) {
  return os_error_text(std::error_code(errno_value, std::system_category()));
}

}  // namespace velloran::base
