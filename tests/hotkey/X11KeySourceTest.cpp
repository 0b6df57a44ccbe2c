// The X11 key source against a private Xvfb: keys pressed with XTest while another X client's
// window has the focus reach the source, each held key once.
#include "hotkey/X11KeySource.h"
#include "hotkey/RecordingNoticeSink.h"
#include "hotkey/VirtualKeys.h"
#include "hotkey/XvfbDisplay.h"
#include "support/PollUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlavox {
namespace {

using test::KeyNotice;
using test::PollUntil;

constexpr bool kDown = true;
constexpr bool kUp = false;

// Another program: a window of its own that has the keyboard focus, counting the key presses
// the X server delivers to it.
class COtherClient {
public:
    explicit COtherClient(const std::string& displayName)
    {
        m_display = XOpenDisplay(displayName.c_str());
        if (m_display == nullptr)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    ~COtherClient()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    bool IsOpen() const { return m_display != nullptr; }
    bool HasFocus()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus == m_window;
    }

    // Presses or releases the key of `symbol` through XTest, as a keyboard would.
    void Key(KeySym symbol, bool press)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, symbol), press ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    // The key presses delivered to the window so far.
    int CountPresses()
    {
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == KeyPress)
                ++m_presses;
        }
        return m_presses;
    }
    void SetFastAutoRepeat()
    {
        XAutoRepeatOn(m_display);
        XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, 50, 20);
        XSync(m_display, False);
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    int m_presses = 0;
};

struct X11KeySourceTest : ::testing::Test {
    test::CXvfbDisplay xvfb;
    test::CRecordingKeySink sink;
};

TEST_F(X11KeySourceTest, KeysPressedInAnotherClientsWindowReachTheSource)
{
    PARLAVOX_REQUIRE_XVFB(xvfb);
    COtherClient other(xvfb.GetName());
    ASSERT_TRUE(other.IsOpen());
    ASSERT_TRUE(other.HasFocus());
    CX11KeySource source(sink, xvfb.GetName());
    ASSERT_TRUE(source.Start(HotKey{true, false, false, false, 116}));

    other.Key(XK_Control_L, true);
    other.Key(XK_F5, true);
    other.Key(XK_F5, false);
    other.Key(XK_Control_L, false);
    other.Key(XK_a, true); // a letter is its capital's code, with or without Shift
    other.Key(XK_a, false);
    other.Key(XK_Super_R, true);
    other.Key(XK_Super_R, false);

    const std::vector<KeyNotice> expected = {{162, kDown}, {116, kDown}, {116, kUp},  {162, kUp},
                                             {65, kDown},  {65, kUp},    {92, kDown}, {92, kUp}};
    EXPECT_EQ(sink.WaitFor(expected.size()), expected);
    EXPECT_EQ(other.CountPresses(), 4) << "the keys went to the other program's window";
    EXPECT_TRUE(other.HasFocus());
}

TEST_F(X11KeySourceTest, AHeldKeyIsReportedOnceThoughTheKeyboardRepeatsIt)
{
    PARLAVOX_REQUIRE_XVFB(xvfb);
    COtherClient other(xvfb.GetName());
    ASSERT_TRUE(other.IsOpen());
    other.SetFastAutoRepeat();
    CX11KeySource source(sink, xvfb.GetName());
    ASSERT_TRUE(source.Start(HotKey{false, false, false, false, 116}));

    other.Key(XK_F5, true);
    PollUntil([&] { return other.CountPresses() >= 4; });
    const int deliveredPresses = other.CountPresses();
    other.Key(XK_F5, false);
    other.Key(XK_Escape, true); // a marker: everything before it has been read
    other.Key(XK_Escape, false);

    if (deliveredPresses < 4)
        GTEST_SKIP() << "this X server does not repeat held keys";
    const std::vector<KeyNotice> expected = {{116, kDown}, {116, kUp}, {27, kDown}, {27, kUp}};
    EXPECT_EQ(sink.WaitFor(expected.size()), expected) << deliveredPresses << " presses reached the window";
}

TEST_F(X11KeySourceTest, NothingIsPostedAfterStopAndItStartsAgain)
{
    PARLAVOX_REQUIRE_XVFB(xvfb);
    COtherClient other(xvfb.GetName());
    CX11KeySource source(sink, xvfb.GetName());
    ASSERT_TRUE(source.Start(HotKey{}));
    other.Key(XK_F1, true);
    other.Key(XK_F1, false);
    ASSERT_EQ(sink.WaitFor(2).size(), 2u);
    source.Stop();
    source.Stop(); // harmless twice
    other.Key(XK_F2, true);
    other.Key(XK_F2, false);
    ASSERT_TRUE(source.Start(HotKey{}));
    other.Key(XK_F3, true);
    other.Key(XK_F3, false);
    const std::vector<KeyNotice> expected = {{112, kDown}, {112, kUp}, {114, kDown}, {114, kUp}};
    EXPECT_EQ(sink.WaitFor(4), expected);
}

TEST_F(X11KeySourceTest, AnXServerThatGoesAwayEndsTheWatchNotTheProgram)
{
    PARLAVOX_REQUIRE_XVFB(xvfb);
    CX11KeySource source(sink, xvfb.GetName());
    ASSERT_TRUE(source.Start(HotKey{}));
    xvfb.Kill();
    // The reader meets the closed display and ends its watch by itself.
    EXPECT_TRUE(PollUntil([&] { return source.LostTheDisplay(); }));
    source.Stop(); // returns: the reader has ended
    EXPECT_TRUE(sink.Keys().empty());
}

TEST(X11KeySource, WithoutADisplayItDoesNotStart)
{
    test::CRecordingKeySink sink;
    CX11KeySource source(sink, ":999999");
    EXPECT_FALSE(CX11KeySource::IsAvailable(":999999"));
    EXPECT_FALSE(source.Start(HotKey{}));
    source.Stop();
}

} // namespace
} // namespace parlavox
