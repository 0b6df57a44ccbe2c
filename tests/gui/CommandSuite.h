#pragma once

#include <memory>
#include <string>

#include "WindowTestSupport.h"
#include "support/RawClient.h"

namespace parlavox::test {

// What the command suites start from: the real server in this process, the window
// (CWindowFixture) and Bob, a raw client that speaks lines. A suite derives from it beside
// QObject and calls Start from its init slot and Stop from its cleanup slot.
class CCommandSuite {
protected:
    // A new window fixture on `server` (null: the server did not start, which fails the test).
    void Start(std::unique_ptr<CServerThread> server)
    {
        m_server = std::move(server);
        QVERIFY(m_server != nullptr);
        m_fixture = std::make_unique<CWindowFixture>();
    }
    // Bob, the window and the server go, in that order.
    void Stop()
    {
        m_bob.reset();
        m_fixture.reset();
        m_server.reset();
    }

    // The window logged in on the server as "Me".
    void ConnectMe()
    {
        m_fixture->PresetSettings().Set(setting::kNickname, "Me");
        m_fixture->MakeWindow();
        QVERIFY(m_fixture->ConnectTo(*m_server));
    }
    // Bob logged in: the window shows him, and Bob has read what his login brought.
    void SeeBob()
    {
        QVERIFY(m_bob != nullptr);
        QVERIFY(WaitFor([&] { return View().FindUser(m_bob->Id()) != nullptr; }));
        QVERIFY(m_bob->Sync().has_value());
    }

    // The server stops, and the window's session ends with it.
    void StopTheServer()
    {
        m_server->Core().Stop();
        QVERIFY(WaitFor([&] { return !Controller().IsConnected(); }));
    }

    CMainDlg& Window() { return *m_fixture->window; }
    CMainController& Controller() { return m_fixture->Controller(); }
    const CSessionView& View() { return Controller().GetSessionView(); }
    CChannelTree& Tree() { return *Window().GetTree(); }
    int MyId() { return View().GetMyId(); }
    bool Enabled(int id) { return Window().QueryCommandState(id).enabled; }
    void Select(int userId) { QVERIFY(SelectUserItem(Tree(), userId)); }
    void SelectChannel(const std::string& path) { QVERIFY(SelectChannelItem(Tree(), path)); }

    std::unique_ptr<CServerThread> m_server;
    std::unique_ptr<CWindowFixture> m_fixture;
    std::unique_ptr<CRawClient> m_bob;
};

} // namespace parlavox::test
