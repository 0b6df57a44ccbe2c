/*
 * Builds the chat widget and moves text both ways through it. Outgoing text goes from the input
 * box through the event filter to Send, which emits Say with the wire form, while KeepWithinLine
 * trims the box after each change so that what is sent fits one line. Incoming text arrives as the
 * whole chat in ShowLines, which remembers how many lines it showed and the last of them, and so
 * hands Append just the new ones where it can.
 */
#include "gui/ChatPane.h"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include "gui/MessagesHistory.h"
#include "gui/QtText.h"
#include "protocol/Commands.h"
#include "protocol/LineFields.h"

namespace parlavox {

namespace {

QTextCharFormat Format(const QColor& colour, bool bold)
{
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    return format;
}

} // namespace

std::string ChatWireText(const QString& typed)
{
    // Relies on MessageWireText ending its result with a two-byte line break even for empty text:
    // the size is unsigned, so a shorter result would wrap the subtraction.
    std::string text = MessageWireText(typed);
    text.resize(text.size() - 2); // the line break a message ends with
    return text;
}

bool ChatFitsLine(const QString& typed)
{
    // Measured on the escaped wire form in bytes, not on the typed characters, so a line break
    // counts as at least its CR LF.
    return EscapeText(ChatWireText(typed)).size() <= kMaxChatTextLength;
}

QString ChatTimeText(const std::string& utc)
{
    // The trailing Z makes Qt read the time as UTC; without it ISODate means local time and the
    // conversion below would change nothing. On a machine at UTC+1, 21:04:05Z gives "22:04".
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(utc.c_str()), Qt::ISODate);
    if (!time.isValid()) {
        return {};
    }
    return time.toLocalTime().toString(QStringLiteral("HH:mm"));
}

std::string ChatMissedText(int32_t delivered, int32_t missed)
{
    // With delivered 3 and missed 1 this reads "reached 3 of 4 in the channel; 1 has no channel
    // chat".
    return "Your line reached " + std::to_string(delivered) + " of " + std::to_string(delivered + missed) +
           " in the channel; " + std::to_string(missed) + (missed == 1 ? " has" : " have") +
           " no channel chat";
}

CChatPane::CChatPane(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    m_title = new QLabel(tr("Channel cha&t"), this);
    layout->addWidget(m_title);

    m_history = new QPlainTextEdit(this);
    m_history->setObjectName(QStringLiteral("chatHistory"));
    m_history->setReadOnly(true);
    // Must follow setReadOnly, which sets the interaction flags itself and would overwrite these.
    m_history->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_history->setAccessibleName(tr("Channel chat"));
    m_history->setTabChangesFocus(true);
    layout->addWidget(m_history, 1);

    m_input = new QPlainTextEdit(this);
    m_input->setObjectName(QStringLiteral("chatInput"));
    m_input->setAccessibleName(tr("Write to the channel"));
    m_input->setPlaceholderText(tr("Write to the channel"));
    m_input->setTabChangesFocus(true);
    m_input->setFixedHeight(m_input->fontMetrics().lineSpacing() * 2 + 12);
    m_input->installEventFilter(this);
    layout->addWidget(m_input);
    m_title->setBuddy(m_input); // Alt+T: write
    connect(m_input, &QPlainTextEdit::textChanged, this, &CChatPane::KeepWithinLine);
}

void CChatPane::SetWritable(bool writable)
{
    m_input->setEnabled(writable);
}

void CChatPane::ShowLines(const std::deque<ChannelMessage>& lines, int32_t myId)
{
    // The chat continues when the last line shown still stands at its old index. With 3 shown and
    // 5 given, an equal lines[2] means that 3 and 4 are appended; if the oldest was dropped,
    // another line stands there and everything is redrawn. The count check comes before the index,
    // which would otherwise wrap at zero.
    const bool continues = m_lastShown && m_shownCount > 0 && lines.size() >= m_shownCount &&
                           lines[m_shownCount - 1] == *m_lastShown;
    if (!continues) {
        m_history->clear();
        m_shownCount = 0;
    }
    for (std::size_t i = m_shownCount; i < lines.size(); ++i) {
        Append(lines[i], lines[i].from == myId);
    }
    m_shownCount = lines.size();
    m_lastShown = lines.empty() ? std::nullopt : std::optional<ChannelMessage>(lines.back());
    m_history->verticalScrollBar()->setValue(m_history->verticalScrollBar()->maximum());
}

void CChatPane::Append(const ChannelMessage& line, bool mine)
{
    QTextCursor cursor(m_history->document());
    cursor.movePosition(QTextCursor::End);
    if (!m_history->document()->isEmpty()) {
        // Skipped for an empty document, which already has one block; otherwise the history would
        // open with a blank line.
        cursor.insertBlock();
    }
    const QString time = ChatTimeText(line.time);
    if (!time.isEmpty()) {
        cursor.insertText(time + QLatin1Char(' '), Format(CMessagesHistory::kNoteColour, false));
    }
    cursor.insertText(ToQt(line.nickname) + QLatin1Char(':'),
                      Format(mine ? CMessagesHistory::kMyColour : CMessagesHistory::kOtherUserColour, true));
    cursor.insertText(QLatin1Char(' ') + HistoryText(line.text),
                      Format(CMessagesHistory::kTextColour, false));
}

void CChatPane::Send()
{
    const QString typed = m_input->toPlainText();
    if (typed.trimmed().isEmpty()) {
        return;
    }
    // Cleared before the signal, so a slot connected directly to Say finds the box empty; the text
    // lives on in `typed`. Blank input returned earlier and stays in the box.
    m_input->clear();
    emit Say(ChatWireText(typed));
}

void CChatPane::KeepWithinLine()
{
    const QString typed = m_input->toPlainText();
    if (ChatFitsLine(typed)) {
        return;
    }
    // setPlainText would emit textChanged and enter this method again.
    const QSignalBlocker blocker(m_input);
    m_input->setPlainText(FittingText(typed, ChatFitsLine));
    // setPlainText puts the cursor at the start, so typing would go on in front of the text.
    m_input->moveCursor(QTextCursor::End);
    QApplication::beep();
}

bool CChatPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // The keypad's Enter carries KeypadModifier; without masking it, that key would not
            // count as unmodified and would not send.
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if (modifiers == Qt::NoModifier) {
                Send();
                // Returning true keeps the key from the box, which would otherwise add a line
                // break after the send. Enter with other modifiers falls through to the box.
                return true;
            }
            if (modifiers == Qt::ShiftModifier || modifiers == Qt::ControlModifier) {
                m_input->insertPlainText(QStringLiteral("\n"));
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace parlavox
