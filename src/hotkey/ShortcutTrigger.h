#pragma once

#include "common/Notice.h"
#include "settings/HotKey.h"

#include <string>
#include <vector>

namespace parlavox {

// A combination as a desktop shortcut service names it: the modifiers CTRL, ALT, SHIFT and
// LOGO, then the key's X symbol name, joined by "+" ("CTRL+ALT+F5", "LOGO+space"). "" for
// no combination; a modifiers-only combination names its modifiers only.
std::string GetShortcutTrigger(const HotKey& hotKey);

// The key events that stand for a whole combination going down (its modifiers, then its key)
// and coming up (its key, or its first modifier when it has none, then the rest), for a source
// that learns only that the combination was activated and deactivated. Fed to the push-to-talk
// rules they engage and release it.
std::vector<HotKeyEvent> GetCombinationPress(const HotKey& hotKey);
std::vector<HotKeyEvent> GetCombinationRelease(const HotKey& hotKey);

} // namespace parlavox
