// para! objects as window style bits: what a control of each type takes
// from its face's para (alignment, vertical alignment, wrapping) when it
// is made and when the para changes.
#pragma once
#include <cstdint>

#include "memory/cell.h"
#include "platform/window-system/window-messages.h"

namespace vum::view::gui {

// The style bits the face's `para` gives a control of the face's type (0
// for a type that takes none). For base and rich-text faces they are the
// text painter's own: bits 0-1 horizontal alignment (near, centre, far),
// bits 2-3 vertical, bit 4 wrapping.
uint32_t para_styles(const Cell* face);

// The bits a change of para replaces in the style of a control of the
// face's type (0: the type keeps its style).
uint32_t para_mask(const Cell* face);

// The face's window takes the bits its para gives (those para_mask names),
// as at its making: for a para replaced by another as for one changed.
void apply_para_styles(win::WindowId window, const Cell* face);

// The para changed: the face's window takes the new bits, and the face is
// marked for its next update.
void update_para(const Cell* face);

}  // namespace vum::view::gui
