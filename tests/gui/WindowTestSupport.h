#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/MainDlg.h"
#include "audio/soundlib/VirtualDevice.h"
#include "common/Prompt.h"
#include "gui/ChannelTree.h"
#include "server/ServerThread.h"
#include "settings/HostEntry.h"
#include "settings/SettingsFile.h"
#include "support/LineValues.h"
#include "support/ShortTiming.h"

namespace parlavox::test {

// Answers questions from a script (then with `defaultAnswer`) and records every message.
// Thread contract: any thread (the client may report from its own).
class CScriptedPrompt final : public IPrompt {
public:
    void ShowMessage(const std::string& text, PromptIcon) override
    {
        const std::lock_guard lock(m_lock);
        m_messages.push_back(text);
    }
    bool AskYesNo(const std::string& text) override
    {
        const std::lock_guard lock(m_lock);
        m_questions.push_back(text);
        if (m_answers.empty()) {
            return defaultAnswer;
        }
        const bool answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    void Answer(bool answer)
    {
        const std::lock_guard lock(m_lock);
        m_answers.push_back(answer);
    }
    std::vector<std::string> Messages() const
    {
        const std::lock_guard lock(m_lock);
        return m_messages;
    }
    std::vector<std::string> Questions() const
    {
        const std::lock_guard lock(m_lock);
        return m_questions;
    }
    bool Showed(const std::string& text) const
    {
        const std::lock_guard lock(m_lock);
        for (const std::string& message : m_messages) {
            if (message == text) {
                return true;
            }
        }
        return false;
    }
    bool ShowedStartingWith(const std::string& text) const
    {
        const std::lock_guard lock(m_lock);
        for (const std::string& message : m_messages) {
            if (message.starts_with(text)) {
                return true;
            }
        }
        return false;
    }
    void Clear()
    {
        const std::lock_guard lock(m_lock);
        m_messages.clear();
        m_questions.clear();
    }

    bool defaultAnswer = true;

private:
    mutable std::mutex m_lock; // guards the three lists
    std::vector<std::string> m_messages;
    std::vector<std::string> m_questions;
    std::deque<bool> m_answers;
};

// Waits while the event loop runs until `condition` holds; false after 10 s.
inline bool WaitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 10000);
}

// Waits until the event loop has handled what is queued now and, `rounds` deep, what that
// queues in turn: to see that something does not follow (a hide, a message) without a fixed
// wait.
inline bool WaitForQueuedEvents(int rounds = 3)
{
    for (int round = 0; round < rounds; ++round) {
        QObject context; // a round that is not reached is dropped with it
        bool reached = false;
        QTimer::singleShot(0, &context, [&reached] { reached = true; });
        if (!WaitFor([&reached] { return reached; })) {
            return false;
        }
    }
    return true;
}

// The text of a tree item, empty while there is none: for waiting on an item the tree builds
// at a later turn of the event loop.
inline QString ItemText(const QTreeWidgetItem* item)
{
    return item != nullptr ? item->text(0) : QString();
}

// The window's client gives a host that never answers this long.
inline constexpr uint32_t kTestConnectTimeout = 1500;

// The real server, in this process, on 127.0.0.1 with ports the system picks.
inline std::unique_ptr<CServerThread> StartTestServer(const std::string& name,
                                                      const std::string& password = "")
{
    ServerOptions options;
    options.timing = ShortTiming();
    auto server = std::make_unique<CServerThread>(options);
    if (!server->Core().Start(name, password, 0, 0)) {
        return nullptr;
    }
    return server;
}

inline HostEntry EntryOf(const CServerThread& server, const std::string& password = "")
{
    HostEntry entry;
    entry.address = "127.0.0.1";
    entry.password = password;
    entry.port = server.Core().GetHostPort();
    entry.soundport = server.Core().GetSoundPort();
    return entry;
}

// Selects the item of the user (of the channel) in the tree built anew; false when it has none.
inline bool SelectUserItem(CChannelTree& tree, int userId)
{
    tree.Rebuild();
    QTreeWidgetItem* item = tree.FindUserItem(userId);
    tree.setCurrentItem(item);
    return item != nullptr;
}
inline bool SelectChannelItem(CChannelTree& tree, const std::string& path)
{
    tree.Rebuild();
    QTreeWidgetItem* item = tree.FindChannelItem(path);
    tree.setCurrentItem(item);
    return item != nullptr;
}

// Key watches that see no keyboard of the machine: no X display and no session bus.
inline CKeyWatch::Environment NoSessionKeyboard()
{
    CKeyWatch::Environment keys;
    keys.bus = QDBusConnection(QStringLiteral("no-bus"));
    return keys;
}

// A main window on a data folder of its own and the virtual sound device, answering from a
// scripted prompt.
class CWindowFixture {
public:
    CWindowFixture() : device(std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::RealTime))
    {
        device->UseSilentMicrophone();
        device->UseNoSpeaker();
    }

    std::filesystem::path DataFolder() const { return folder.path().toStdString(); }

    // Settings written before the window starts (the window loads them in Initialise).
    CSettingsFile& PresetSettings()
    {
        if (!m_preset) {
            m_preset = std::make_unique<CSettingsFile>(DataFolder() / "Parlavox.key");
            if (!m_preset->CreateDefault(DataFolder() / "Parlavox.xml")) {
                qFatal("the preset settings file cannot be made");
            }
        }
        return *m_preset;
    }

    // The settings file as the window left it.
    std::unique_ptr<CSettingsFile> StoredSettings() const
    {
        auto stored = std::make_unique<CSettingsFile>(DataFolder() / "Parlavox.key");
        if (!stored->Load(DataFolder() / "Parlavox.xml")) {
            qFatal("the settings file the window left cannot be read");
        }
        return stored;
    }

    CMainDlg& MakeWindow(std::string pendingHostFile = {}, bool initialise = true)
    {
        m_preset.reset();
        MainEnvironment environment;
        environment.dataFolder = DataFolder();
        environment.timing = timing;
        environment.prompt = &prompt;
        environment.soundDevice = device;
        environment.pendingHostFile = std::move(pendingHostFile);
        environment.portMap = portMap;
        environment.pushToTalk = pushToTalk;
        environment.eventSoundDevice = eventSoundDevice;
        environment.trayIcon = trayIcon;
        window = std::make_unique<CMainDlg>(std::move(environment));
        if (initialise) {
            window->Initialise();
        }
        return *window;
    }

    CMainController& Controller() { return window->GetController(); }

    // Connects the window to `server` and waits until the tree shows the login.
    bool ConnectTo(const CServerThread& server, const std::string& password = "")
    {
        if (!Controller().Connect(EntryOf(server, password))) {
            return false;
        }
        return WaitLoggedIn();
    }
    bool WaitLoggedIn()
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (Controller().IsConnected() && Controller().GetSessionView().IsLoggedIn()) {
                return true;
            }
            QTest::qWait(10);
        }
        return false;
    }

    QTemporaryDir folder;
    CScriptedPrompt prompt;
    Timing timing = [] {
        Timing client = ShortTiming();
        client.connectTimeout = kTestConnectTimeout;
        return client;
    }();
    std::shared_ptr<CVirtualDevice> device;
    PortMapOptions portMap; // where hosting looks for the router
    // Push-to-talk watches no keyboard of the machine (no X display, no session bus: the
    // window's own keys) unless a test gives it one.
    PushToTalkEnvironment pushToTalk{NoSessionKeyboard(), nullptr};
    // The event sounds' output (null: a virtual one without a speaker) and the notification
    // area's icon (null: the desktop's).
    std::shared_ptr<IDeviceBackend> eventSoundDevice;
    ITrayIcon* trayIcon = nullptr;
    std::unique_ptr<CMainDlg> window;

private:
    std::unique_ptr<CSettingsFile> m_preset;
};

} // namespace parlavox::test
