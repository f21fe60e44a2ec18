// What a face's `options` block asks of its native widget, read by word
// (hint, accelerated, tabs, cursor), and the ratio reader the widgets share.
// The widget code applies what these read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "memory/cell.h"
#include "platform/window-system/drivers/display-driver.h"
#include "platform/window-system/window-messages.h"
#include "view/windows/widgets/widgets.h"

namespace vum::view::gui {

// The value after the option's word in the face's `options` block; null
// when the face has no such option (or no options block).
const Cell* face_option(const Cell* face, const char* name);

// `hint`: the cue text a field shows while it is empty and unfocused;
// false when the option is not a string!.
bool hint_option(const Cell* face, std::string* text);

// `accelerated`: true only for a logic! true.
bool accelerated_option(const Cell* face);

// `tabs`: the tab stops in dialog units: an integer! n asks for one, of
// n x 4, a block of integers one of n x 4 for each; otherwise none.
std::vector<int32_t> tab_stops_option(const Cell* face);

// The tab stops a field's, area's or text's control takes from `tabs`: a
// field or area without the option one of 16 dialog units, a text the
// control's own.
void apply_tab_stops(win::WindowId window, const Cell* face, FaceType type);

// `cursor`: the cursor a word names (I-beam, hand, cross, resize-ns,
// resize-ew or resize-we; any other word the arrow). An image! asks for a
// cursor of its own: false then, with *is_image set, for the widget code to
// make. False when the face has no cursor option.
bool cursor_option(const Cell* face, win::Cursor* cursor, bool* is_image);

// The window's caret, the size of a caret face (its `size`, a pair or a
// point, in logical units), owned by the window until it goes.
void make_caret(win::WindowId window, const Cell* caret_face);

}  // namespace vum::view::gui
