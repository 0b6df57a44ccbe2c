#pragma once

#include "common/Notice.h"
#include "hotkey/KeyRepeatFilter.h"
#include "hotkey/KeySource.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace parlavox {

// Watches the whole X display's keyboard: XInput2 raw key events selected on the root window,
// which the server delivers whichever window has the focus. A key's symbol is read at level 0
// of the keyboard map, so Shift does not change the code. A press of a key that is already down
// is the keyboard's auto-repeat and is dropped.
//
// Thread contract: Start and Stop on the owner's thread. The display connection is this
// source's own and is used only by its reader thread, which posts the events to the sink.
class CX11KeySource final : public IKeySource {
public:
    // `displayName` empty: the display of $DISPLAY. `sink` must outlive the source.
    explicit CX11KeySource(INoticeSink& sink, std::string displayName = "");
    ~CX11KeySource() override;
    CX11KeySource(const CX11KeySource&) = delete;
    CX11KeySource& operator=(const CX11KeySource&) = delete;

    bool Start(const HotKey& hotKey) override;
    void Stop() override;
    bool IsSystemWide() const override { return true; }
    // Whether the reader met an X server that went away, which ends its watch (until Stop).
    bool LostTheDisplay() const;

    // Whether an X display with XInput 2 can be opened (for choosing a source).
    static bool IsAvailable(const std::string& displayName = "");

private:
    // The display and what is known of it; closed with it.
    struct Connection;
    // Opens the display and checks for XInput 2.2 (raw events reach us even while another
    // client has grabbed the keyboard). Null when either is missing.
    static std::unique_ptr<Connection> OpenConnection(const std::string& displayName);
    void ReadLoop();
    void HandleRawKey(unsigned keycode, bool press);

    INoticeSink& m_sink;
    std::string m_displayName;
    std::unique_ptr<Connection> m_connection; // owned; used by the reader thread while it runs
    std::thread m_reader;
    int m_wakeFd = -1;               // eventfd that tells the reader to stop
    CKeyRepeatFilter m_repeatFilter; // reader thread only
};

} // namespace parlavox
