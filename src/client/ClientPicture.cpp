/*
 * Looks up a channel by its path in the picture's tree, giving null while there is no root.
 */
#include "client/ClientPicture.h"

#include "protocol/ChannelPath.h"

namespace parlavox {

CClientChannel* ClientPicture::FindChannel(const std::string& path) const
{
    return root ? root->FindPath(SplitChannelPath(path)) : nullptr;
}

} // namespace parlavox
