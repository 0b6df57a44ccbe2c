#pragma once

#include <cstdint>

namespace parlavox {

// A push-to-talk key combination: the modifiers that must be down and the virtual-key code of
// the one other key (0 = modifiers only). All zero means that there is no combination.
struct HotKey {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
    int32_t key = 0;

    bool IsEmpty() const { return !ctrl && !alt && !shift && !win && key == 0; }
    bool operator==(const HotKey&) const = default;
};

} // namespace parlavox
