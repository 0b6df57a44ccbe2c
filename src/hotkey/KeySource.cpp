/*
 * Lists the key sources to try, best first; the list is never empty, since only the raw X keys
 * depend on the session.
 */
#include "hotkey/KeySource.h"

namespace parlavox {

std::vector<KeySourceKind> GetKeySourceOrder(bool waylandSession, bool hasX11Display)
{
    std::vector<KeySourceKind> order;
    if (!waylandSession && hasX11Display)
        order.push_back(KeySourceKind::X11RawKeys);
    order.push_back(KeySourceKind::Portal);
    order.push_back(KeySourceKind::FocusedWindow);
    return order;
}

} // namespace parlavox
