#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gui/MessagesHistory.h"

class QPlainTextEdit;
class QPushButton;
class QTextEdit;

namespace parlavox {

class CConversation;

// What a messages window needs of the session it was opened in. Every answer is about that
// session only: once it has ended (or another one runs), there is no user, no conversation
// and nothing is sent.
// Thread contract: the user-interface thread.
class IMessagesSession {
public:
    virtual ~IMessagesSession() = default;
    // The messages with the user; null when there are none.
    virtual const CConversation* FindConversation(int32_t userId) const = 0;
    // The user's current nickname; nullopt when the user is not in the session (any more).
    virtual std::optional<std::string> FindNickname(int32_t userId) const = 0;
    virtual std::string GetMyNickname() const = 0;
    virtual int32_t GetMyId() const = 0;
    // Sends the text to the user and keeps it in the conversation: its index there, or nullopt
    // when the user or the session is gone.
    virtual std::optional<int> Send(int32_t userId, const std::string& text) = 0;
};

// The messages window of one other user ("Messages"): the conversation newest first, a box for
// a new message, and "Cancel", "&Send" and "Se&nd && close". Modeless; it deletes itself when
// closed.
//
// Keys in the new message box: Enter sends (the window stays open; an empty box sends nothing
// by Enter), Shift+Enter and Ctrl+Enter begin a new line. The box holds no more than one
// protocol line carries.
//
// Thread contract: the user-interface thread only.
class CMessagesDlg final : public QDialog {
    Q_OBJECT
public:
    CMessagesDlg(int32_t userId, std::unique_ptr<IMessagesSession> session, QWidget* parent = nullptr);
    ~CMessagesDlg() override;

    int32_t GetUserId() const { return m_userId; }
    bool IsActive() const { return m_active; }
    // Shows the conversation's message at `index` on top of the history.
    void ShowMessage(int index);
    // Inactive: the history stays readable, nothing can be sent; never active again once the
    // user is gone, as the window's session is.
    void SetActive(bool active);
    // The other user left this user's channel (the server or for another channel): the window
    // says so on top of the history and can no longer send.
    void UserLeft();
    // "Messages with NICKNAME", with the user's current nickname while the user is there.
    void UpdateTitle();
    // "&Send": sends the box's text (an empty box sends a bare line break).
    void Send();
    void SendAndClose();

    QTextEdit* History() const { return m_history; }
    QPlainTextEdit* NewMessage() const { return m_newMessage; }
    QPushButton* SendButton() const { return m_send; }
    QPushButton* SendAndCloseButton() const { return m_sendAndClose; }
    QPushButton* CancelButton() const { return m_cancel; }
    const CMessagesHistory& GetHistory() const { return *m_historyWriter; }
    IMessagesSession& GetSession() { return *m_session; }

signals:
    // The window is closing (it is deleted soon after); sent once.
    void Closing(int32_t userId);

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowConversation();
    void KeepWithinLine();
    void AnnounceClosing();

    const int32_t m_userId;
    std::unique_ptr<IMessagesSession> m_session;
    bool m_active = true;
    bool m_closing = false;
    bool m_userLeft = false;
    std::string m_nickname; // the other user's, as last known
    QTextEdit* m_history = nullptr;
    QPlainTextEdit* m_newMessage = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_sendAndClose = nullptr;
    std::unique_ptr<CMessagesHistory> m_historyWriter;
};

} // namespace parlavox
