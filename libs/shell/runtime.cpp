/*
 * Builds one runtime on the first call and hands every caller that same object.
 */
#include "shell/runtime.h"

namespace velloran::shell {

base::rt::Runtime& async_runtime() {
  static auto* runtime = new base::rt::Runtime();
  return *runtime;
}

}  // namespace velloran::shell
