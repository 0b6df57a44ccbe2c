#pragma once

#include <string>

#include "protocol/Channel.h"

namespace parlavox {

// A channel of the server's tree. Every change of membership is announced to the users of the
// channel; the users themselves belong to the server's users map and are only detached here.
// Not thread-safe: the tree is changed and walked on the server thread only.
class CServerChannel final : public CChannel {
public:
    CServerChannel(std::string name, CChannel* parent) : CChannel(std::move(name), parent) {}
    ~CServerChannel() override;

    // The newcomer and each user already here (ascending id) exchange adduser lines; then the
    // newcomer is put into the map.
    void AddUser(CUser* user) override;
    // Every other user here gets removeuser with this channel's path; then the user leaves the
    // map and the operators.
    void RemoveUser(CUser* user) override;
    // Destroys the sub-channels and detaches the users without deleting them.
    void Clear() override;
    // Every other user here gets updateuser for the user.
    void UpdateUser(CUser* user);

    const std::string& GetPassword() const { return m_password; }
    void SetPassword(const std::string& password) { m_password = password; }

private:
    std::string m_password;
};

} // namespace parlavox
