#pragma once

#include "settings/HotKey.h"

#include <string>
#include <vector>

namespace parlavox {

// A watch of the keyboard for push-to-talk. While started it posts HotKeyEvent to the window for
// every key press and release it sees (a HotKeyEvent: the virtual-key code, and whether the key
// went down), each physical press once: the keyboard's auto-repeat makes no
// further press. Keys without a virtual-key code are not reported.
// Thread contract: Start and Stop on the window's thread; the events are posted, from
// whichever thread the source reads the keyboard on.
class IKeySource {
public:
    virtual ~IKeySource() = default;
    // Starts watching for `hotKey` (a source that binds one shortcut needs it); false when the
    // source cannot watch here. Starting a started source watches for the new combination.
    virtual bool Start(const HotKey& hotKey) = 0;
    // Stops watching; no event is posted after it returns. Harmless when not started.
    virtual void Stop() = 0;
    // True when keys are seen while other applications have the focus.
    virtual bool IsSystemWide() const = 0;
};

// The kinds of key source, in the order they are tried.
enum class KeySourceKind {
    X11RawKeys,    // XInput2 raw key events on the X root window
    Portal,        // the desktop portal's GlobalShortcuts
    FocusedWindow, // the window's own key events while it has the focus
};

// The order in which to try the key sources in a session: on Wayland the X server (if any) sees
// only the keys of X programs, so the portal comes first and X is not tried; on X the raw key
// events come first. The window's own key events are always the last resort.
std::vector<KeySourceKind> GetKeySourceOrder(bool waylandSession, bool hasX11Display);

} // namespace parlavox
