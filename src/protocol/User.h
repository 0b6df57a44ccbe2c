#pragma once

#include <cstdint>
#include <string>

namespace parlavox {

class CChannel;

// The record of one user as both sides see it. Setters store their argument unchanged and
// getters return it; nothing is validated here. The server derives CServerUser, the client
// CClientUser.
class CUser {
public:
    explicit CUser(int32_t id) : m_id(id) {}
    virtual ~CUser() = default;
    CUser(const CUser&) = delete;
    CUser& operator=(const CUser&) = delete;

    virtual void SetUserID(int32_t id) { m_id = id; }
    virtual int32_t GetUserID() const { return m_id; }
    virtual void SetNickname(const std::string& nickname) { m_nickname = nickname; }
    virtual std::string GetNickname() const { return m_nickname; }
    virtual void SetEncodedFrameSize(int32_t size) { m_encodedFrameSize = size; }
    virtual int32_t GetEncodedFrameSize() const { return m_encodedFrameSize; }
    virtual void SetFramesPerPacket(int32_t frames) { m_framesPerPacket = frames; }
    virtual int32_t GetFramesPerPacket() const { return m_framesPerPacket; }
    virtual void SetFrameSize(int32_t size) { m_frameSize = size; }
    virtual int32_t GetFrameSize() const { return m_frameSize; }
    virtual void SetBandMode(int32_t mode) { m_bandMode = mode; }
    virtual int32_t GetBandMode() const { return m_bandMode; }
    virtual void SetAddress(const std::string& address) { m_address = address; }
    virtual std::string GetAddress() const { return m_address; }
    virtual void SetSoundPort(int32_t port) { m_soundPort = port; }
    virtual int32_t GetSoundPort() const { return m_soundPort; }
    virtual void SetForward(int32_t forward) { m_forward = forward; }
    virtual int32_t GetForward() const { return m_forward; }
    virtual void SetChannel(CChannel* channel) { m_channel = channel; }
    virtual CChannel* GetChannel() const { return m_channel; }
    virtual void SetStatusMode(int32_t mode) { m_statusMode = mode; }
    virtual int32_t GetStatusMode() const { return m_statusMode; }
    virtual void SetStatusMessage(const std::string& message) { m_statusMessage = message; }
    virtual std::string GetStatusMessage() const { return m_statusMessage; }

private:
    int32_t m_id;
    int32_t m_bandMode = -1;
    int32_t m_encodedFrameSize = -1;
    int32_t m_frameSize = -1;
    int32_t m_framesPerPacket = -1;
    std::string m_nickname;
    std::string m_address;
    int32_t m_soundPort = -1;
    CChannel* m_channel = nullptr; // not owned
    int32_t m_forward = 0;
    int32_t m_statusMode = 0;
    std::string m_statusMessage;
};

} // namespace parlavox
