#pragma once

#include <cstdint>
#include <string>

namespace parlavox {

// What both sides know of one user, as the lines describing it carry it: a plain value that
// can be copied into a notice or a picture. Setters store their argument unchanged and getters
// return it; nothing is validated here. The server's CServerUser and the client's CClientUser add
// what each side keeps besides.
class CUserRecord {
public:
    explicit CUserRecord(int32_t id = 0) : m_id(id) {}

    void SetUserID(int32_t id) { m_id = id; }
    int32_t GetUserID() const { return m_id; }
    void SetNickname(const std::string& nickname) { m_nickname = nickname; }
    const std::string& GetNickname() const { return m_nickname; }
    void SetEncodedFrameSize(int32_t size) { m_encodedFrameSize = size; }
    int32_t GetEncodedFrameSize() const { return m_encodedFrameSize; }
    void SetFramesPerPacket(int32_t frames) { m_framesPerPacket = frames; }
    int32_t GetFramesPerPacket() const { return m_framesPerPacket; }
    void SetFrameSize(int32_t size) { m_frameSize = size; }
    int32_t GetFrameSize() const { return m_frameSize; }
    void SetBandMode(int32_t mode) { m_bandMode = mode; }
    int32_t GetBandMode() const { return m_bandMode; }
    void SetAddress(const std::string& address) { m_address = address; }
    const std::string& GetAddress() const { return m_address; }
    void SetSoundPort(int32_t port) { m_soundPort = port; }
    int32_t GetSoundPort() const { return m_soundPort; }
    void SetForward(int32_t forward) { m_forward = forward; }
    int32_t GetForward() const { return m_forward; }
    void SetStatusMode(int32_t mode) { m_statusMode = mode; }
    int32_t GetStatusMode() const { return m_statusMode; }
    void SetStatusMessage(const std::string& message) { m_statusMessage = message; }
    const std::string& GetStatusMessage() const { return m_statusMessage; }

    // Every field alike (a line built from one record still describes the other).
    bool operator==(const CUserRecord&) const = default;

private:
    int32_t m_id;
    int32_t m_bandMode = -1;
    int32_t m_encodedFrameSize = -1;
    int32_t m_frameSize = -1;
    int32_t m_framesPerPacket = -1;
    std::string m_nickname;
    std::string m_address;
    int32_t m_soundPort = -1;
    int32_t m_forward = 0;
    int32_t m_statusMode = 0;
    std::string m_statusMessage;
};

} // namespace parlavox
