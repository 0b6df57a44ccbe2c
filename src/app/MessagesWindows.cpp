/*
 * Keeps the messages windows, mapped by user id, in step with the session that runs. Open gives a
 * new window a CSessionMessages that remembers the session's generation number, and m_generations
 * holds the same number for that window. Open and OfferMessage call CheckSessions before they look
 * a window up, so one from an earlier session is detached first and is not found under a reused
 * id. A window that closes or is destroyed leaves both maps through Forget.
 */
#include "app/MessagesWindows.h"

#include <QPlainTextEdit>

#include "app/MainController.h"
#include "client/ClientThread.h"
#include "client/SessionView.h"
#include "gui/ChannelTree.h"
#include "gui/MessagesDlg.h"

namespace parlavox {

namespace {

// What a messages window sees of the session it was opened in: nothing, once that session is
// no longer the connected one.
class CSessionMessages final : public IMessagesSession {
public:
    CSessionMessages(CMainController& controller, uint64_t generation)
        : m_controller(controller), m_generation(generation)
    {
    }

    const CConversation* FindConversation(int32_t userId) const override
    {
        return Live() ? View().FindConversation(userId) : nullptr;
    }
    std::optional<std::string> FindNickname(int32_t userId) const override
    {
        // My own id gets no nickname either, and Send relies on that to refuse a message to
        // myself.
        if (!Live() || userId == View().GetMyId()) {
            return std::nullopt;
        }
        const UserValue* user = View().FindUser(userId);
        return user != nullptr ? std::optional<std::string>(user->nickname) : std::nullopt;
    }
    std::string GetMyNickname() const override { return View().GetMyself().nickname; }
    int32_t GetMyId() const override { return View().GetMyId(); }
    std::optional<int> Send(int32_t userId, const std::string& text) override
    {
        // No nickname covers three cases at once: the session is over, the id is mine, or the view
        // no longer has the user. Past this test GetClient() is not null, because Live() has
        // checked it.
        if (!FindNickname(userId)) {
            return std::nullopt;
        }
        m_controller.GetClient()->SendTextMessage(userId, text);
        return m_controller.GetSessionView().AddSentMessage(userId, text);
    }

private:
    const CSessionView& View() const { return m_controller.GetSessionView(); }
    bool Live() const
    {
        // Being connected is not enough, since a later session may be the connected one: a window
        // opened in generation 3 is no longer live once the view reports 4.
        return m_controller.IsConnected() && m_controller.GetClient() != nullptr &&
               View().GetGeneration() == m_generation;
    }

    CMainController& m_controller;
    const uint64_t m_generation;
};

} // namespace

CMessagesWindows::CMessagesWindows(CMainController& controller, CChannelTree& tree, QWidget& parent)
    : m_controller(controller), m_tree(tree), m_parent(parent)
{
    // Queued: the mark goes once the closing window's own handling is over.
    connect(
        this, &CMessagesWindows::ConversationClosed, this,
        [this](int32_t id) { m_tree.SetUserUnread(id, false); }, Qt::QueuedConnection);
}

CMessagesWindows::~CMessagesWindows()
{
    // The windows outlive this object only as children of the main window, which goes next.
    for (auto& [id, window] : m_windows) {
        if (window) {
            window->disconnect(this);
        }
    }
}

uint64_t CMessagesWindows::CurrentGeneration() const
{
    // Open refuses to work on 0, and CheckSessions then detaches all the windows.
    return m_controller.IsConnected() ? m_controller.GetSessionView().GetGeneration() : 0;
}

CMessagesDlg* CMessagesWindows::Find(int32_t userId) const
{
    const auto it = m_windows.find(userId);
    return it != m_windows.end() ? it->second.data() : nullptr;
}

void CMessagesWindows::Open(int32_t userId)
{
    // Must come before Find below: a window of an ended session could still be mapped under this
    // id and would be raised instead of a new one being made.
    CheckSessions();
    const uint64_t generation = CurrentGeneration();
    if (generation == 0 || userId == m_controller.GetSessionView().GetMyId()) {
        return;
    }
    m_tree.SetUserUnread(userId, false);
    if (CMessagesDlg* open = Find(userId)) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto* window = new CMessagesDlg(userId, std::make_unique<CSessionMessages>(m_controller, generation), &m_parent);
    m_windows[userId] = window;
    m_generations[window] = generation;
    // The entry goes before the signal is sent, so a slot of ConversationClosed no longer finds
    // the closed window.
    connect(window, &CMessagesDlg::Closing, this, [this, window](int32_t id) {
        Forget(id, window);
        emit ConversationClosed(id);
    });
    // Also when the window goes without closing (its parent is deleted).
    connect(window, &QObject::destroyed, this, [this, userId](QObject* gone) { Forget(userId, gone); });
    window->show();
    window->raise();
    window->activateWindow();
    window->NewMessage()->setFocus();
}

// May run twice for one window, on closing and again on destruction, and the second call must not
// remove a successor. If user 7's window closes and a new one opens before the old one is deleted,
// the entry holds the new window, neither null nor `window`, and stays. On destruction the
// QPointer is already null, hence the isNull test. `window` serves only as a key and is not
// dereferenced, as it may be half destroyed.
void CMessagesWindows::Forget(int32_t userId, const QObject* window)
{
    m_generations.erase(window);
    const auto it = m_windows.find(userId);
    if (it != m_windows.end() && (it->second.isNull() || it->second.data() == window)) {
        m_windows.erase(it);
    }
}

void CMessagesWindows::Detach(CMessagesDlg& window)
{
    window.SetActive(false);
    window.disconnect(this); // its closing says nothing about the users of a later session
    // With the signals cut, Forget no longer runs for this window, so its generation is dropped
    // here. The caller erases the entry in m_windows.
    m_generations.erase(&window);
}

bool CMessagesWindows::OfferMessage(const MessageReceived& message)
{
    CheckSessions();
    CMessagesDlg* window = Find(message.message.senderId);
    if (window == nullptr) {
        return false;
    }
    // The session view has just kept the message: it is the newest of the conversation.
    const CConversation* conversation =
        m_controller.GetSessionView().FindConversation(message.message.senderId);
    // Messages are counted from 0: with five kept, the newest is number 4.
    if (conversation != nullptr && !conversation->IsEmpty()) {
        window->ShowMessage(conversation->GetCount() - 1);
    }
    return true;
}

void CMessagesWindows::UserLeft(int32_t userId)
{
    // Unlike Detach, this leaves the window in the map, so Open still brings it to the front while
    // the session runs.
    if (CMessagesDlg* window = Find(userId)) {
        window->UserLeft();
    }
}

void CMessagesWindows::CheckSessions()
{
    const uint64_t current = CurrentGeneration();
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        CMessagesDlg* window = it->second.data();
        // A window Qt has deleted leaves a null pointer; it gets end() here and its entry is
        // erased below without Detach.
        const auto session = window != nullptr ? m_generations.find(window) : m_generations.end();
        if (window != nullptr && session != m_generations.end() && session->second == current && current != 0) {
            window->UpdateTitle(); // a new nickname
            ++it;
            continue;
        }
        if (window != nullptr) {
            Detach(*window);
        }
        // erase returns the following entry, so this path must not advance the iterator itself.
        it = m_windows.erase(it);
    }
}

} // namespace parlavox
