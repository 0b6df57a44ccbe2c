#pragma once

namespace parlavox {

// What a command looks like right now: whether it can run, whether its menu item carries a
// check mark, whether its toolbar button shows pressed, and whether its alternate text shows
// ("&Disconnect\tF2" instead of "&Connect\tF2"). Plain data, computed by the window's
// command-state rules.
struct CommandState {
    bool enabled = true;
    bool checked = false;   // check mark in menus; the toolbar button shows pressed too
    bool pressed = false;   // toolbar button only
    bool alternate = false; // the alternate text instead of the text

    bool operator==(const CommandState&) const = default;
};

} // namespace parlavox
