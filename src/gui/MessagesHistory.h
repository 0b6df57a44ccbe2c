#pragma once

#include <QColor>
#include <QString>

#include <deque>
#include <string>

class QTextDocument;

namespace parlavox {

// The history of a messages window: blocks of a heading line ("nickname:", bold, underlined,
// red for the other user's messages and blue for mine) and the message's text (plain, black),
// the newest block at the top.
//
// Peer text is plain text: it is written with QTextCursor::insertText, never read as markup, so
// a nickname or a message holding HTML shows as typed and loads nothing. The history is bounded:
// once it holds more than kMaxCharacters characters, the oldest blocks go (the newest is always
// kept whole), so a flooding peer cannot grow the window without limit.
//
// Thread contract: the user-interface thread (the document's).
class CMessagesHistory {
public:
    static constexpr int kMaxCharacters = 4000;
    static inline const QColor kOtherUserColour{255, 0, 0};
    static inline const QColor kMyColour{0, 0, 255};
    static inline const QColor kTextColour{0, 0, 0};
    static inline const QColor kNoteColour{96, 96, 96};

    // `document` is the history's, not owned; it starts empty.
    explicit CMessagesHistory(QTextDocument& document) : m_document(document) {}

    // Puts a block on top: the heading "`nickname`:" and the text (lines ending in "\r\n").
    void AddBlock(const QString& nickname, bool fromOtherUser, const std::string& text);
    // Puts a line of the window's own on top ("Bob left the channel"), grey and italic.
    void AddNote(const QString& note);
    int GetBlockCount() const { return static_cast<int>(m_blockLengths.size()); }
    // The characters shown, each line break counting as one.
    int GetCharacterCount() const;

private:
    void TrimOldest();

    QTextDocument& m_document;
    std::deque<int> m_blockLengths; // characters of each block, newest first
};

// The text of a message as the history shows it: every "\r\n" (and a lone "\r") is a line break.
QString HistoryText(const std::string& text);

// The text of the new message box as it is sent: every line ends in "\r\n", the last included
// (so an empty box sends "\r\n").
std::string MessageWireText(const QString& typed);

// Whether a message of `typed` fits the protocol's line, also when the server delivers it from
// the highest user id; a longer one would be refused.
bool MessageFitsLine(const QString& typed);

// The longest start of `typed` that fits the line (whole characters only).
QString FittingMessageText(const QString& typed);

// The longest start of `typed` (whole characters only) for which `fits` holds; `fits` holds for
// the empty text and for every start of a text it holds for.
QString FittingText(const QString& typed, bool (*fits)(const QString&));

} // namespace parlavox
