// The shell's process-wide asynchronous runtime: the command tasks, the tasks the setup hook
// starts and the plugins' background work run on it.
#pragma once

#include "base/rt/pool.h"

namespace velloran::shell {

// Created on first use and never destroyed: the process ends without waiting for its tasks.
base::rt::Runtime& async_runtime();

}  // namespace velloran::shell
