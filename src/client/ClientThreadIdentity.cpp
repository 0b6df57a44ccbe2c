// The client's check of the server it reached: its pins, the host's fingerprint and whether
// only encryption is allowed decide whether the connection goes on, is held for the user's
// answer, or ends.
#include "client/ClientThread.h"

namespace parlavox {

void CClientThread::SetServerIdentityRules(ServerIdentityRules rules)
{
    const std::lock_guard lock(m_modelLock);
    m_identityRules = std::move(rules);
}

CClientThread::ServerToWeigh CClientThread::GetServerToWeigh() const
{
    const std::lock_guard lock(m_modelLock);
    // The connect reaches a server only on a port from 1 to 65535.
    return {m_identityRules, m_serverAddress, static_cast<uint16_t>(m_serverPort)};
}

void CClientThread::WeighServer(const std::optional<ServerKeyShown>& shown, std::function<void()> goOn)
{
    if (m_heldForServerKey) {
        return; // a second welcome while the user is asked about the first
    }
    const ServerToWeigh server = GetServerToWeigh();
    const ServerIdentityStep step = WeighServerIdentity(server.rules, server.host, server.port, shown);
    switch (step.kind) {
    case ServerIdentityStep::Kind::GoOn:
        KeepServerIdentity(step.decision);
        goOn();
        return;
    case ServerIdentityStep::Kind::Refuse:
        StopTimer(m_pingTimer); // nothing more goes to this server
        Notify(ConnectFailed{step.text, step.reason});
        return;
    case ServerIdentityStep::Kind::Ask:
        // Not even a ping while the user decides; the watchdog starts again on trust.
        StopTimer(m_pingTimer);
        m_heldForServerKey = HeldForServerKey{step.decision, std::move(goOn)};
        Notify(ServerKeyQuestion{step.decision.verdict == PinVerdict::Downgrade, step.decision.pinned,
                                 step.decision.offered, step.text});
        return;
    }
}

void CClientThread::KeepServerIdentity(const PinDecision& decision)
{
    const ServerToWeigh server = GetServerToWeigh();
    if (const Result<void> kept =
            parlavox::KeepServerIdentity(server.rules, server.host, server.port, decision);
        !kept) {
        Notify(ServerKeyNotKept{"The server's key could not be kept: " + kept.GetFailure().message});
    }
}

void CClientThread::AnswerServerKey(bool trust)
{
    Post([this, trust] {
        if (!m_heldForServerKey || !m_connecting) {
            return; // answered twice, or the connection ended meanwhile
        }
        HeldForServerKey held = std::move(*m_heldForServerKey);
        m_heldForServerKey.reset();
        if (!trust) {
            const bool downgrade = held.decision.verdict == PinVerdict::Downgrade;
            Notify(
                ConnectFailed{RefusedServerKeyText(held.decision), downgrade ? "downgrade" : "key-changed"});
            return;
        }
        KeepServerIdentity(held.decision);
        m_lastPongTick = std::max<uint32_t>(m_clock.GetTickCount(), 1);
        StartPingWatchdog();
        held.goOn();
    });
}

} // namespace parlavox
