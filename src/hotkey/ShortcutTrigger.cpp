/*
 * Translates a combination for services that deal in whole shortcuts, both into trigger text and
 * into the key events that stand for its press and release. The two event lists share
 * ModifierCodes, so every modifier that goes down comes up with the same code.
 */
#include "hotkey/ShortcutTrigger.h"

#include "hotkey/VirtualKeys.h"
#include "hotkey/XKeyMapping.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace parlavox {

namespace {

// The modifiers of a combination as the left keys' codes, in the order they are pressed.
std::vector<int> ModifierCodes(const HotKey& hotKey)
{
    std::vector<int> codes;
    if (hotKey.win)
        codes.push_back(vk::kLeftWin);
    if (hotKey.ctrl)
        codes.push_back(vk::kLeftCtrl);
    if (hotKey.alt)
        codes.push_back(vk::kLeftAlt);
    if (hotKey.shift)
        codes.push_back(vk::kLeftShift);
    return codes;
}

void Append(std::string& text, const std::string& part)
{
    if (!text.empty())
        text += "+";
    text += part;
}

} // namespace

std::string GetShortcutTrigger(const HotKey& hotKey)
{
    std::string text;
    if (hotKey.ctrl)
        Append(text, "CTRL");
    if (hotKey.alt)
        Append(text, "ALT");
    if (hotKey.shift)
        Append(text, "SHIFT");
    if (hotKey.win)
        Append(text, "LOGO");
    if (hotKey.key != 0) {
        const uint32_t symbol = KeysymFromVirtualKey(hotKey.key);
        // XKeysymToString returns null for an unknown symbol, so the name is checked before it is
        // appended.
        const char* name = symbol != 0 ? XKeysymToString(symbol) : nullptr;
        if (name != nullptr)
            Append(text, name);
    }
    return text;
}

std::vector<HotKeyEvent> GetCombinationPress(const HotKey& hotKey)
{
    std::vector<HotKeyEvent> events;
    // Modifiers go first, since CPushToTalk compares its modifier flags at the moment the key
    // arrives.
    for (int code : ModifierCodes(hotKey))
        events.push_back({code, true});
    if (hotKey.key != 0)
        events.push_back({hotKey.key, true});
    return events;
}

std::vector<HotKeyEvent> GetCombinationRelease(const HotKey& hotKey)
{
    std::vector<HotKeyEvent> events;
    // The key's release already ends the engagement; the modifiers must still follow to clear the
    // flags that the next press is compared with.
    if (hotKey.key != 0)
        events.push_back({hotKey.key, false});
    for (int code : ModifierCodes(hotKey))
        events.push_back({code, false});
    return events;
}

} // namespace parlavox
