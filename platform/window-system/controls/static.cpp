// STATIC: text broken into lines at word ends within the control's width,
// aligned by the control style (or kept to one line cut with an ellipsis),
// over the control's colour.
#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/window-system/controls/control-class.h"

namespace vum::win::controls::detail {

namespace static_text {
namespace {

struct Static {
    static constexpr const char* name = static_class;
    static void paint(WindowId window, cairo_t* cr);
    static int64_t message(WindowId window, const Message& m);
    static void text_changed(WindowId window) { invalidate_again(window); }
};

// Fills the background even when there is no text, so clearing the text blanks the control.
void Static::paint(WindowId window, cairo_t* cr) {
    Rect area = client_rect(window);
    Look look = look_of(window);
    uint32_t style = control_style_of(window);
    fill_rect(cr, 0, 0, area.width, area.height, or_theme(look.background, button_face_colour));
    const std::string& text = text_of(window);
    if (!text.empty()) {
        // With end_ellipsis the layout is made unwrapped, and then given the control's width so
        // that Pango cuts the end with an ellipsis. Otherwise the text wraps at that width.
        bool one_line = style & static_style::end_ellipsis;
        PangoLayout* layout = make_layout(window, text, !one_line, area.width);
        if (one_line) {
            pango_layout_set_width(layout, area.width * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        }
        // Right wins over center when both style bits are set.
        PangoAlignment align = (style & static_style::right)    ? PANGO_ALIGN_RIGHT
                               : (style & static_style::center) ? PANGO_ALIGN_CENTER
                                                                : PANGO_ALIGN_LEFT;
        pango_layout_set_alignment(layout, align);
        int32_t w, h;
        layout_size(layout, &w, &h);
        // Centring uses the measured height, so text taller than the control gets a negative y and
        // overflows both edges equally.
        double y = (style & static_style::center_vertically) ? (area.height - h) / 2.0 : 0;
        uint32_t colour = is_enabled(window) ? or_theme(look.text_colour, text_colour) : grey_text_colour;
        draw_layout(cr, layout, 0, y, colour);
        g_object_unref(layout);
    }
}

int64_t Static::message(WindowId window, const Message& m) {
    // Redraws on a text change and still passes the message on to the default procedure.
    if (m.kind == win::msg::text_changed) invalidate(window);
    return default_procedure(window, m);
}

}  // namespace
}  // namespace static_text

void register_static() { register_control<static_text::Static>(); }

}  // namespace vum::win::controls::detail
