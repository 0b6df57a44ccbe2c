#pragma once

#include <QIcon>
#include <QPalette>
#include <QPixmap>

namespace parlavox {

// The seven pictures of the channel tree. The index is also the item's kind: 0 to 3 are users,
// 4 to 6 channels.
enum TreeImage : int {
    kImageUserOnline = 0,        // a head seen from the side
    kImageUserAway = 1,          // the same head in grey, a moon beside it
    kImageUserOnlineTalking = 2, // the head with sound waves before the mouth
    kImageUserAwayTalking = 3,   // the grey head with sound waves
    kImageChannel = 4,           // a closed folder
    kImageChannelOpen = 5,       // an open folder
    kImageServer = 6,            // a computer: the server, at the top of the tree
};
inline constexpr int kTreeImageCount = 7;

inline bool IsUserImage(int image)
{
    return image >= kImageUserOnline && image <= kImageUserAwayTalking;
}
inline bool IsChannelImage(int image)
{
    return image >= kImageChannel && image <= kImageServer;
}

// Every picture is drawn by code at the pixel ratio asked for, so it stays sharp on a 2x
// screen. `size` is in device-independent pixels. With `muted` a user's picture carries the
// muted mark in its lower right corner: a loudspeaker struck out, on a light disc so that it
// reads over the head (the desktop theme's "audio-volume-muted" when the theme has one, else
// our SVG, else drawn here; the same loudspeaker as the Mute all button).
// With `locked` it carries a small padlock in its upper right corner: the user's connection is
// encrypted and its voice sealed. With `lossy` it carries the loss mark in its upper left corner:
// a warning triangle (the theme's "dialog-warning", else our SVG, else drawn here), for a user
// whose voice loses more than kLossMarkPercent of its packets.
QPixmap DrawTreePicture(int image, QSize size, qreal devicePixelRatio, bool muted = false,
                        bool locked = false, bool lossy = false);
// The picture at 1x and 2x, for the tree's items.
QIcon TreeIcon(int image, bool muted = false, bool locked = false, bool lossy = false);

// A padlock: the desktop theme's "changes-prevent" when it has one, else our SVG, else drawn
// here. For an encrypted connection.
QIcon LockIcon();

// The pictures before the two sliders: a loudspeaker (master volume) and a microphone (voice
// activation level), in the palette's text colour.
QPixmap DrawVolumePicture(QSize size, const QPalette& palette, qreal devicePixelRatio);
QPixmap DrawVoicePicture(QSize size, const QPalette& palette, qreal devicePixelRatio);

// The program's icon: its SVG when the SVG support of Qt is present, else the same drawn here.
QIcon ProgramIcon();

// The pictures drawn here for a command's icon.
enum class CommandPicture { None, Connect, Hosting, Speaker, Microphone };

// Where a command's icon comes from: the desktop theme's icon of that name when the theme has
// one, else our SVG (a resource path), else the picture drawn here. All null/None: no icon.
struct CommandIconName {
    const char* theme = nullptr;
    const char* svg = nullptr;
    CommandPicture drawn = CommandPicture::None;
};
QIcon CommandIcon(const CommandIconName& name);

} // namespace parlavox
