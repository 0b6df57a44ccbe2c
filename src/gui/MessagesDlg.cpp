/*
 * Shows one conversation and sends new messages into it. Send hands the text to the session and
 * gets back an index, and ShowMessage draws the record kept at that index, so sent and received
 * messages take the same path into the history. m_active guards sending and drawing; a failed
 * nickname lookup or a failed send turns it off. On closing, done hides the window, announces
 * Closing and defers the deletion, with the destructor as a fallback for the signal.
 */
#include "gui/MessagesDlg.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "client/Conversation.h"
#include "gui/DialogButtons.h"
#include "gui/Pictures.h"
#include "gui/QtText.h"

namespace parlavox {

CMessagesDlg::CMessagesDlg(int32_t userId, std::unique_ptr<IMessagesSession> session, QWidget* parent)
    : QDialog(parent), m_userId(userId), m_session(std::move(session))
{
    setObjectName(QStringLiteral("messagesWindow"));
    setWindowTitle(tr("Messages"));
    UpdateTitle();
    setWindowIcon(ProgramIcon());
    setModal(false);

    auto* layout = new QVBoxLayout(this);
    auto* historyGroup = new QGroupBox(tr("History"), this);
    auto* historyLayout = new QVBoxLayout(historyGroup);
    m_history = new QTextEdit(historyGroup);
    m_history->setObjectName(QStringLiteral("history"));
    m_history->setReadOnly(true);
    m_history->setAcceptRichText(false);
    m_history->setUndoRedoEnabled(false);
    m_history->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_history->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The formats are black, red and blue on white, whatever the desktop's colours.
    QPalette palette = m_history->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    m_history->setPalette(palette);
    historyLayout->addWidget(m_history);
    layout->addWidget(historyGroup, 3);

    auto* newGroup = new QGroupBox(tr("New message"), this);
    auto* newLayout = new QVBoxLayout(newGroup);
    m_newMessage = new QPlainTextEdit(newGroup);
    m_newMessage->setObjectName(QStringLiteral("newMessage"));
    m_newMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_newMessage->setTabChangesFocus(true);
    m_newMessage->setFixedHeight(m_newMessage->fontMetrics().lineSpacing() * 4 + 12);
    // Lets eventFilter see Return and Enter before the box inserts a line break itself.
    m_newMessage->installEventFilter(this);
    newLayout->addWidget(m_newMessage);
    layout->addWidget(newGroup, 1);

    layout->addLayout(MakeButtonRow(
        this, {{&m_cancel, tr("Cancel")}, {&m_send, tr("&Send")}, {&m_sendAndClose, tr("Se&nd && close")}}));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_send, &QPushButton::clicked, this, &CMessagesDlg::Send);
    connect(m_sendAndClose, &QPushButton::clicked, this, &CMessagesDlg::SendAndClose);
    connect(m_newMessage, &QPlainTextEdit::textChanged, this, &CMessagesDlg::KeepWithinLine);

    // Must exist before ShowConversation, which writes through it; the document belongs to
    // m_history, a child widget that outlives this member.
    m_historyWriter = std::make_unique<CMessagesHistory>(*m_history->document());
    resize(380, 420);
    ShowConversation();
    m_newMessage->setFocus();
}

// Covers a window deleted without done, for instance by its parent; after done, m_closing keeps
// the signal from going out twice.
CMessagesDlg::~CMessagesDlg()
{
    AnnounceClosing();
}

void CMessagesDlg::ShowConversation()
{
    if (!m_active) {
        return;
    }
    const CConversation* conversation = m_session->FindConversation(m_userId);
    if (conversation == nullptr) {
        return;
    }
    // The conversation keeps only the newest messages: it starts where it starts.
    const int first = conversation->GetFirstIndex();
    // Used as an end index: with first 5 and count 12, messages 5 to 11 are shown. The oldest goes
    // first because each one lands on top, and the loop stops if ShowMessage turns the window
    // inactive.
    const int count = conversation->GetCount();
    for (int index = first; index < count && m_active; ++index) {
        ShowMessage(index);
    }
}

void CMessagesDlg::ShowMessage(int index)
{
    if (!m_active) {
        return;
    }
    const std::optional<std::string> nickname = m_session->FindNickname(m_userId);
    if (!nickname) {
        // With no nickname to be found the window stops sending; this also ends the loop in
        // ShowConversation.
        SetActive(false);
        return;
    }
    const CConversation* conversation = m_session->FindConversation(m_userId);
    const MessageRecord* record = conversation != nullptr ? conversation->Find(index) : nullptr;
    if (record == nullptr) {
        return; // pushed out by newer ones
    }
    // A record from any id other than m_userId is headed with this user's own nickname. Both names
    // are the current ones, not those at the time of the message.
    const bool fromOtherUser = record->senderId == m_userId;
    m_historyWriter->AddBlock(ToQt(fromOtherUser ? *nickname : m_session->GetMyNickname()), fromOtherUser,
                              record->text);
    QTextCursor top(m_history->document());
    m_history->setTextCursor(top); // no selection, the newest block in sight
    m_history->ensureCursorVisible();
}

void CMessagesDlg::SetActive(bool active)
{
    // Send checks this flag itself, because Enter in the box reaches it without the buttons.
    m_active = active;
    m_send->setEnabled(active);
    m_sendAndClose->setEnabled(active);
}

void CMessagesDlg::UpdateTitle()
{
    if (const std::optional<std::string> nickname = m_session->FindNickname(m_userId)) {
        // The last known name is kept when the lookup fails, so UserLeft can still name someone
        // who is no longer listed.
        m_nickname = *nickname;
    }
    if (!m_nickname.empty()) {
        setWindowTitle(tr("Messages with %1").arg(ToQt(m_nickname)));
    }
}

void CMessagesDlg::UserLeft()
{
    SetActive(false);
    if (m_userLeft || m_nickname.empty()) {
        return;
    }
    // Keeps a repeated call from adding the same note again.
    m_userLeft = true;
    m_historyWriter->AddNote(tr("%1 left the channel").arg(ToQt(m_nickname)));
    QTextCursor top(m_history->document());
    m_history->setTextCursor(top);
    m_history->ensureCursorVisible();
}

void CMessagesDlg::Send()
{
    if (!m_active) {
        return;
    }
    const std::string text = MessageWireText(m_newMessage->toPlainText());
    m_newMessage->clear();
    const std::optional<int> index = m_session->Send(m_userId, text);
    if (!index) {
        SetActive(false);
        return;
    }
    ShowMessage(*index);
}

void CMessagesDlg::SendAndClose()
{
    if (!m_active) {
        return;
    }
    Send();
    close();
}

void CMessagesDlg::KeepWithinLine()
{
    const QString typed = m_newMessage->toPlainText();
    if (MessageFitsLine(typed)) {
        return;
    }
    const QString fitting = FittingMessageText(typed);
    // Without the blocker setPlainText would emit textChanged and re-enter this slot.
    const QSignalBlocker blocker(m_newMessage);
    m_newMessage->setPlainText(fitting);
    // setPlainText leaves the cursor at the start, but typing has to go on at the end.
    m_newMessage->moveCursor(QTextCursor::End);
    QApplication::beep();
}

bool CMessagesDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_newMessage && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Enter on the number pad carries KeypadModifier; unless it is dropped, that key would
            // not count as a plain Enter.
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if (modifiers == Qt::NoModifier) {
                if (!m_newMessage->toPlainText().isEmpty()) {
                    Send();
                }
                // Swallowed even when nothing is sent, so a plain Enter never adds a line break.
                return true;
            }
            if (modifiers == Qt::ShiftModifier || modifiers == Qt::ControlModifier) {
                m_newMessage->insertPlainText(QStringLiteral("\n"));
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CMessagesDlg::AnnounceClosing()
{
    if (!m_closing) {
        m_closing = true;
        emit Closing(m_userId);
    }
}

// Every way of closing ends here: Cancel, Escape, the close box, close().
void CMessagesDlg::done(int result)
{
    // Hidden first, then announced while the object is still whole. deleteLater waits for the
    // event loop, since callers such as SendAndClose are still running inside this object.
    QDialog::done(result);
    AnnounceClosing();
    deleteLater();
}

} // namespace parlavox
