// The command table: the 61 commands of the front end with their arguments, results, hidden
// arguments and documentation, in table order. Building it registers every named data type the
// signatures reach in the type collection. The desktop program and the bindings generator build
// it from this one routine, so the names, keys and types they see agree with the dispatcher.
#pragma once

#include <vector>

#include "app/commands/type_model.h"

namespace velloran::app {

std::vector<CommandSignature> command_registry(TypeTable& types);

}  // namespace velloran::app
