#include "view/windows/backend-state.h"

namespace vum::view::gui {

namespace {

// The one object, and the one mutable static the backend keeps for it.
std::unique_ptr<BackendState> the_state;

}  // namespace

BackendState& backend_state() {
    if (!the_state) the_state = std::make_unique<BackendState>();
    return *the_state;
}

bool has_backend_state() { return the_state != nullptr; }

void drop_backend_state() { the_state.reset(); }

}  // namespace vum::view::gui
