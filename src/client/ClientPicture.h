#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client/ClientChannel.h"
#include "client/ClientUser.h"
#include "common/Notice.h"

namespace parlavox {

// The connection's own picture of the server: the channel tree with the users in it, myself,
// my channel, the server's name and the extensions it offered.
//
// Thread contract: owned by the connection (CClientThread), changed on its thread and read
// under its model lock, which nobody outside the connection holds. A window never reads it: it
// shows the notices (CSessionView). Tests read it through CClientThread::ReadPictureForTest.
struct ClientPicture {
    std::unique_ptr<CClientChannel> root; // null before ConnectToServer and after Disconnect
    CClientChannel* myChannel = nullptr;  // into root's tree
    int channelCount = 0;                 // below root
    std::unique_ptr<CClientUser> myself = std::make_unique<CClientUser>(-1);
    std::string serverName;
    std::string offeredExtensions; // welcome's extensions, "a,b"
    std::string usedExtensions;    // of those, what this client announced it uses
    // Everyone in view (allusers): where the server last said each logged-in user is, by id (at
    // most one entry per user id a server hands out). Apart from the tree: voice and the routes
    // follow my channel's users only.
    std::map<int32_t, UserValue> presence;

    // A user anywhere in the tree, or null.
    CClientUser* FindUser(int userId) const { return root ? root->FindUser(userId, true) : nullptr; }
    // The channel of a path, or null.
    CClientChannel* FindChannel(const std::string& path) const;
    CClientChannel* GetRootChannel() const { return root.get(); }
    CClientChannel* GetMyChannel() const { return myChannel; }
    CClientUser* GetMyself() const { return myself.get(); }
};

} // namespace parlavox
