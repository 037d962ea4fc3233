// The running process: its command line, re-executing the program in place, and its heap.
#pragma once

#include <string>
#include <vector>

namespace velloran::platform {

// The command line of the running process (/proc/self/cmdline), program path first.
std::vector<std::string> current_args();

// Replaces the running process with a fresh start of the program's own file (the path of
// /proc/self/exe; a file replaced there since the start, by an update, is the one that runs),
// with the same command line and environment. Descriptors opened close-on-exec do not survive.
// Returns only when it fails, with the reason.
std::string reexec_self();

// Hands the heap's free pages back to the system. Memory freed in many small pieces otherwise
// stays with the process (and in its resident size) until it is allocated again; a caller that
// has just freed a large note's pieces calls this before a large allocation of another kind.
void release_free_heap();

}  // namespace velloran::platform
