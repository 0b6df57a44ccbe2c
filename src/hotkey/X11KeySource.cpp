#include "hotkey/X11KeySource.h"

#include "hotkey/VirtualKeys.h"
#include "hotkey/XKeyMapping.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

namespace parlavox {

struct CX11KeySource::Connection {
    Display* display = nullptr;
    int xiOpcode = 0;
    // Set (on the reader thread) when the X server went away; the display is dead from then on.
    std::atomic<bool> lost{false};

    ~Connection()
    {
        if (display == nullptr)
            return;
        if (!lost) {
            XCloseDisplay(display);
            return;
        }
        // After a lost connection Xlib's own lock of the display may never be free again, so
        // closing it could hang: the dead display is kept, untouched, for the rest of the run.
        static std::mutex keptLock;
        static std::vector<Display*> kept;
        const std::lock_guard lock(keptLock);
        kept.push_back(display);
    }
};

std::unique_ptr<CX11KeySource::Connection> CX11KeySource::OpenConnection(const std::string& displayName)
{
    int xiOpcode = 0;
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr)
        return nullptr;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        XCloseDisplay(display);
        return nullptr;
    }
    auto connection = std::make_unique<CX11KeySource::Connection>();
    connection->display = display;
    connection->xiOpcode = xiOpcode;
    // A lost display ends the watch, not the program (Xlib's default is to exit). The general
    // handler only says what happened; each display's exit handler decides, and displays
    // without one of their own still end the program as before.
    static std::once_flag sayOnly;
    std::call_once(sayOnly, [] {
        XSetIOErrorHandler([](Display*) {
            std::fputs("Parlavox: the connection to the X server was lost\n", stderr);
            return 0;
        });
    });
    XSetIOErrorExitHandler(
        display, [](Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); },
        &connection->lost);
    return connection;
}

CX11KeySource::CX11KeySource(INoticeSink& sink, std::string displayName)
    : m_sink(sink), m_displayName(std::move(displayName))
{
}

CX11KeySource::~CX11KeySource()
{
    Stop();
}

bool CX11KeySource::IsAvailable(const std::string& displayName)
{
    return OpenConnection(displayName) != nullptr;
}

bool CX11KeySource::Start(const HotKey&)
{
    if (m_reader.joinable())
        return true; // every key is reported; the combination does not matter here
    m_connection = OpenConnection(m_displayName);
    if (!m_connection)
        return false;
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        m_connection.reset();
        return false;
    }

    Display* display = m_connection->display;
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask{};
    XISetMask(mask.data(), XI_RawKeyPress);
    XISetMask(mask.data(), XI_RawKeyRelease);
    XIEventMask eventMask{};
    eventMask.deviceid = XIAllMasterDevices;
    eventMask.mask_len = static_cast<int>(mask.size());
    eventMask.mask = mask.data();
    XISelectEvents(display, DefaultRootWindow(display), &eventMask, 1);
    XSync(display, False);

    m_repeatFilter.Reset();
    m_reader = std::thread([this] { ReadLoop(); });
    return true;
}

void CX11KeySource::Stop()
{
    if (m_reader.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
        m_reader.join();
    }
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_wakeFd = -1;
    m_connection.reset();
}

bool CX11KeySource::LostTheDisplay() const
{
    return m_connection != nullptr && m_connection->lost;
}

void CX11KeySource::ReadLoop()
{
    Display* display = m_connection->display;
    std::array<pollfd, 2> fds{};
    fds[0].fd = ConnectionNumber(display);
    fds[0].events = POLLIN;
    fds[1].fd = m_wakeFd;
    fds[1].events = POLLIN;
    while (!m_connection->lost) {
        while (!m_connection->lost && XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (cookie->type != GenericEvent || cookie->extension != m_connection->xiOpcode ||
                !XGetEventData(display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                HandleRawKey(static_cast<unsigned>(raw->detail), cookie->evtype == XI_RawKeyPress);
            }
            XFreeEventData(display, cookie);
        }
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue; // interrupted by a signal
        if ((fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0)
            m_connection->lost = true; // the display went away
    }
}

void CX11KeySource::HandleRawKey(unsigned keycode, bool press)
{
    if (!m_repeatFilter.Pass(keycode, press))
        return;
    const KeySym symbol = XkbKeycodeToKeysym(m_connection->display, static_cast<KeyCode>(keycode), 0, 0);
    const int code = VirtualKeyFromKeysym(static_cast<uint32_t>(symbol));
    if (code != 0)
        m_sink.PostNotice(Notice(HotKeyEvent{code, press}));
}

} // namespace parlavox
