// The keyboard mapping as it was at each change of it. A program that
// types characters the layout lacks (xdotool) binds each to a spare key
// for one press and unbinds it at once; a key read with the mapping of the
// moment it is read, not of the moment it was pressed, types nothing or
// the next character. A thread with a connection of its own reads the
// mapping again right after every change the server tells, and knows which
// change each reading follows from the sequence numbers of the events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vum::win {

class KeymapWatch {
public:
    // Nullptr when the display does not open.
    static std::unique_ptr<KeymapWatch> start();
    virtual ~KeymapWatch() = default;

    // Whether the key had no symbol when the watch started: a key a
    // program binds for a moment to type what the layout lacks.
    virtual bool spare_key(uint8_t keycode) const = 0;

    // A change the caller's own connection was told, in the order told;
    // its number (from 0). The caller may be told fewer than the watch
    // (a change made through the keyboard extension is told to its
    // clients that way only): the ranges of keys changed pair them.
    virtual uint64_t told(uint8_t first_keycode, uint8_t count) = 0;

    // The key symbols `keycode` had right after the change the caller was
    // told as `change`, level by level as the core protocol lists them;
    // false when that is not known within a while.
    virtual bool symbols_after(uint64_t change, uint8_t keycode, std::vector<uint32_t>& symbols) = 0;
};

// Bits of an X key event's state.
namespace key_state {
constexpr unsigned shift = 1u << 0, lock = 1u << 1, control = 1u << 2, mod1 = 1u << 3, mod2 = 1u << 4,
                   mod3 = 1u << 5, mod4 = 1u << 6, mod5 = 1u << 7;
}

// The text a key of these symbols types in this state, as the core
// protocol's rules choose the symbol (group, Shift, Lock); empty when the
// symbol types no character or a modifier beyond Shift, Lock and Num Lock
// is held (those keys are shortcuts, read as they always are).
std::string text_of_key_symbols(const std::vector<uint32_t>& symbols, unsigned state);

}  // namespace vum::win
