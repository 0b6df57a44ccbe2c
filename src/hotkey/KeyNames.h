#pragma once

#include "settings/HotKey.h"

#include <string>

namespace parlavox {

// The display name of a virtual-key code ("F5", "Spc", "LCtrl"); a code without a name of its
// own is shown as the character of that code (65 gives "A").
std::string GetKeyName(int code);

// The text of a combination as the General page shows it: "Win", "Ctrl", "Alt", "Shift" and the
// key's name, joined by " + " ("Ctrl + Alt + F5", "Win + Spc", "Shift"); "" for no combination.
std::string GetCombinationText(const HotKey& hotKey);

} // namespace parlavox
