#pragma once

#include <optional>
#include <string>

namespace parlavox {

// What a command looks like right now: whether it can run, whether its menu item carries a
// check mark, whether its toolbar button shows pressed, and the menu text when it changes with
// the state ("&Disconnect\tF2"). Plain data, computed by the window's command-state rules.
struct CommandState {
    bool enabled = true;
    bool checked = false; // check mark in menus; the toolbar button shows pressed too
    bool pressed = false; // toolbar button only
    std::optional<std::string> text;

    bool operator==(const CommandState&) const = default;
};

} // namespace parlavox
