/*
 * Converts message text between the input box, the protocol line and the display, and writes the
 * history into a text document. Each entry is inserted at the document's start and its length is
 * put at the front of m_blockLengths, so the lengths add up to the character count and TrimOldest
 * can cut the last entry by length alone. This holds only while nothing else edits the document.
 */
#include "gui/MessagesHistory.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "gui/QtText.h"
#include "protocol/Commands.h"
#include "protocol/LineAssembler.h"

namespace parlavox {

namespace {

constexpr int32_t kHighestUserId = 32766;

QTextCharFormat HeadingFormat(bool fromOtherUser)
{
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    format.setFontUnderline(true);
    format.setForeground(fromOtherUser ? CMessagesHistory::kOtherUserColour : CMessagesHistory::kMyColour);
    return format;
}

QTextCharFormat TextFormat()
{
    QTextCharFormat format;
    format.setFontWeight(QFont::Normal);
    format.setFontUnderline(false);
    format.setForeground(CMessagesHistory::kTextColour);
    return format;
}

} // namespace

QString HistoryText(const std::string& text)
{
    QString shown = ToQt(text);
    // The pair goes first: replacing a lone "\r" before it would turn one "\r\n" into two breaks.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

std::string MessageWireText(const QString& typed)
{
    QString lines = typed;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    lines.replace(QChar::LineSeparator, QLatin1Char('\n'));
    lines.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // Done last, when "\n" is the only kind of break left, so none is doubled: "a\nb" is sent as
    // "a\r\nb\r\n".
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return FromQt(lines) + "\r\n";
}

bool MessageFitsLine(const QString& typed)
{
    const std::string text = MessageWireText(typed);
    return BuildMessageDeliver(kHighestUserId, text).size() <= CLineAssembler::kMaxLineLength &&
           BuildMessage(kHighestUserId, text).size() <= CLineAssembler::kMaxLineLength;
}

QString FittingMessageText(const QString& typed)
{
    return FittingText(typed, MessageFitsLine);
}

QString FittingText(const QString& typed, bool (*fitsLine)(const QString&))
{
    if (fitsLine(typed)) {
        return typed;
    }
    // The loop halves the gap between a length that fits and one that does not. With 10 characters
    // of which 6 fit, it tries 5, 7 and 6 and ends with fits at 6 and fails at 7.
    qsizetype fits = 0; // a length known to fit
    qsizetype fails = typed.size();
    while (fails - fits > 1) {
        const qsizetype middle = fits + (fails - fits) / 2;
        (fitsLine(typed.left(middle)) ? fits : fails) = middle;
    }
    // A cut between the two halves of a surrogate pair would leave half a character, so the first
    // half goes too.
    if (fits > 0 && typed.at(fits - 1).isHighSurrogate()) {
        --fits;
    }
    return typed.left(fits);
}

int CMessagesHistory::GetCharacterCount() const
{
    return m_document.characterCount() - 1; // without the document's closing separator
}

void CMessagesHistory::AddBlock(const QString& nickname, bool fromOtherUser, const std::string& text)
{
    const QString shown = HistoryText(text);
    const QString heading = nickname + QLatin1Char(':');
    QTextCursor cursor(&m_document);
    // The block is built backwards, each piece inserted in front of the one before, and each with
    // its own format. The edit block makes it a single change to the document.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QStringLiteral("\n"), TextFormat());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(shown, TextFormat());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QStringLiteral("\n"), TextFormat());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(heading, HeadingFormat(fromOtherUser));
    cursor.endEditBlock();
    // Counted after the line breaks were shortened: "Hi\r\n" from Bob takes 4 + 1 + 3 + 1 = 9
    // characters.
    m_blockLengths.push_front(static_cast<int>(heading.size() + 1 + shown.size() + 1));
    TrimOldest();
}

void CMessagesHistory::AddNote(const QString& note)
{
    QTextCharFormat format = TextFormat();
    format.setFontItalic(true);
    format.setForeground(kNoteColour);
    QTextCursor cursor(&m_document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(QStringLiteral("\n"), TextFormat());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(note, format);
    cursor.endEditBlock();
    m_blockLengths.push_front(static_cast<int>(note.size() + 1));
    TrimOldest();
}

void CMessagesHistory::TrimOldest()
{
    while (m_blockLengths.size() > 1 && GetCharacterCount() > kMaxCharacters) {
        // The oldest block is the document's tail: with 4100 characters and a last length of 300,
        // positions 3800 to 4100 are removed and the remaining 3800 end the loop.
        const int end = GetCharacterCount();
        QTextCursor cursor(&m_document);
        cursor.setPosition(end - m_blockLengths.back());
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_blockLengths.pop_back();
    }
}

} // namespace parlavox
