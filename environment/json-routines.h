// The C++ code behind the JSON codec's routines (environment/json-codec.vum
// makes them with boot-routine under these names): the parser's string
// unescaping, a reader that makes a JSON text's values as the parser's
// grammar does, and the writer's strings.
#pragma once

namespace vum::boot {

// Registers each under its name.
void register_json_routines();

}  // namespace vum::boot
