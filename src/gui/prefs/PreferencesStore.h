#pragma once

#include "common/Result.h"
#include "gui/prefs/PreferencesValues.h"

#include <functional>

namespace parlavox {

class CSettingsFile;

// Fills the pages' values from the settings: the ports' defaults for missing values, the sound
// system's values only when not connected, band mode and quality as stored (-1 when missing or
// outside what the codec has).
PreferencesValues ReadPreferences(const CSettingsFile& settings, bool connected);

// What writing the values applies on the way, at its place in the order.
struct PreferencesAppliers {
    std::function<void(bool on)> applyVoiceActivation;
    std::function<void(bool on, const HotKey& hotKey)> applyPushToTalk;
};

// Writes the values in the settings' order, applying voice activation and push-to-talk after
// the General values; the sound system's values only when the page was filled unconnected.
// The document is saved once at the end, atomically. True when that save succeeded.
Result<void> WritePreferences(CSettingsFile& settings, const PreferencesValues& values,
                              const PreferencesAppliers& appliers);

} // namespace parlavox
