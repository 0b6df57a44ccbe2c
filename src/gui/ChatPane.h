#pragma once

#include <QWidget>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "common/Notice.h"

class QLabel;
class QPlainTextEdit;

namespace parlavox {

// The chat of my channel, below the channel tree: what was said (oldest at the top, each line
// "21:04 Alice: text", the time in this machine's local time) and a box to write in (Enter sends,
// Shift+Enter or Ctrl+Enter starts a new line, Tab moves on).
//
// The text of others is plain text: written with QTextCursor::insertText, never read as markup,
// with its line breaks kept; what can be typed is bounded to what one chat line carries. The
// pane shows the session view's chat of my channel (which bounds it), appending what is new.
//
// Thread contract: the user-interface thread.
class CChatPane final : public QWidget {
    Q_OBJECT
public:
    explicit CChatPane(QWidget* parent = nullptr);

    // Shows `lines` (oldest first); lines of `myId` are marked as mine. Appends when `lines`
    // continue what is shown, and shows them anew otherwise (another channel, a clear, the
    // oldest dropped).
    void ShowLines(const std::deque<ChannelMessage>& lines, int32_t myId);
    // Whether the user can write (logged in with a server that has the chat).
    void SetWritable(bool writable);

    QPlainTextEdit* History() const { return m_history; }
    QPlainTextEdit* Input() const { return m_input; }

signals:
    // The user sent this text (the wire's: line breaks as CR LF, no trailing one).
    void Say(const std::string& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Append(const ChannelMessage& line, bool mine);
    void Send();
    void KeepWithinLine();

    QLabel* m_title = nullptr;
    QPlainTextEdit* m_history = nullptr;
    QPlainTextEdit* m_input = nullptr;
    std::size_t m_shownCount = 0;
    std::optional<ChannelMessage> m_lastShown;
};

// The chat line's text as sent: every line break becomes CR LF, none at the end.
std::string ChatWireText(const QString& typed);
// Whether `typed` fits one chat line.
bool ChatFitsLine(const QString& typed);
// The line's time ("2026-12-19T21:04:05Z") as this machine's local time of day, "21:04";
// empty when it cannot be read.
QString ChatTimeText(const std::string& utc);
// What the sender is told when some of the channel did not get the line.
std::string ChatMissedText(int32_t delivered, int32_t missed);

} // namespace parlavox
