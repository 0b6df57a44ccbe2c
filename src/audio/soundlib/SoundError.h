#pragma once

#include <string>

namespace parlavox {

// Codes of the sound library's last failure. The numbers are fixed: the sound system turns
// them into its error texts, and 0 means no failure.
enum class SoundError : int {
    None = 0,               // no errors
    AlreadyInitialized = 1, // the call is not allowed after Init; Close first
    NotInitialized = 2,     // the call needs Init
    Init = 3,               // the output device could not be initialised (also: host API missing)
    DeviceBusy = 4,         // the device is in use by someone else
    Play = 5,               // playing failed
    OutputFormat = 6,       // the device does not take the format or rate needed
    CooperativeLevel = 7,   // kept for the numbering; not produced on this platform
    CreateBuffer = 8,       // a device buffer could not be made
    FileNotFound = 9,
    FileFormat = 10,   // a file of a format libsndfile does not read
    FileBad = 11,      // a file that could not be read or written
    Memory = 12,       // not enough memory
    Version = 13,      // kept for the numbering; not produced on this platform
    InvalidParam = 14, // a bad handle, index, range or value, or a call from the wrong thread
    NoEax = 15,        // kept for the numbering; not produced on this platform
    ChannelAlloc = 16, // no free channel
    Record = 17,       // recording is not possible on this device
    MediaPlayer = 18,  // kept for the numbering; not produced on this platform
};

// Why a WAVE file cannot serve as a microphone or speaker, in the user's words.
inline std::string SoundFileErrorText(SoundError error)
{
    switch (error) {
    case SoundError::FileNotFound:
        return "file not found";
    case SoundError::FileFormat:
        return "not a sound file that can be read";
    default:
        return "cannot be read";
    }
}

} // namespace parlavox
