// The C++ code behind replace/all's one-pass loop over text
// (environment/series-functions.vum makes the routine with boot-routine
// under this name).
#pragma once

namespace vum::boot {

void register_replace_routine();

}  // namespace vum::boot
