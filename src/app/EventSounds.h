#pragma once

#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>

#include "app/MainController.h"
#include "audio/EventSoundPlayer.h"

namespace parlavox {

class CSettingsFile;
class IDeviceBackend;

// The sounds of the window's events: each event's file is read from its setting in `events`
// at the moment it happens (so a change takes effect with the next event), a relative name is
// taken in the data folder, and the event player plays it. An empty name, a missing file and a
// file that cannot be played are silence, without a message. Once the sound has ended the
// output is closed again (looked at every kIdleCheckMs).
//
// Thread contract: the user-interface thread only.
class CEventSounds {
public:
    // `device`: the output of the event sounds (null: the system's). Nothing given is owned but
    // the device's share.
    CEventSounds(const CSettingsFile& settings, std::filesystem::path dataFolder,
                 std::shared_ptr<IDeviceBackend> device);

    static constexpr int kIdleCheckMs = 2000;

    void Play(EventSound sound);
    // The file the event would play now; empty when its setting is empty.
    std::filesystem::path FileOf(EventSound sound) const;
    CEventSoundPlayer& GetPlayer() { return m_player; }

private:
    const CSettingsFile& m_settings;
    const std::filesystem::path m_dataFolder;
    CEventSoundPlayer m_player;
    QTimer m_idleCheck;
};

// The setting's stored name of each event's sound.
std::string EventSoundSetting(const CSettingsFile& settings, EventSound sound);

// The first start: the program's own five sounds are written into "sounds" in the data folder
// and every event whose setting is still empty is set to its sound there ("sounds/newuser.wav",
// relative to the data folder). A sound file that is already there is kept. False when a file
// could not be written (that event stays silent).
bool InstallDefaultEventSounds(CSettingsFile& settings, const std::filesystem::path& dataFolder);

} // namespace parlavox
