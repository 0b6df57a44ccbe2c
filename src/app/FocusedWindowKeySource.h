#pragma once

#include <QObject>

#include "common/Notice.h"
#include "hotkey/KeyRepeatFilter.h"
#include "hotkey/KeySource.h"

namespace parlavox {

// The last resort when nothing watches the keyboard system-wide: the program's own key events,
// which come only while one of its windows has the focus. Keys that a menu shortcut takes
// count as well. When the program loses the focus every key still down is reported released,
// since its release would go to another program.
//
// Thread contract: the user-interface thread; events are posted to the sink from there.
class CFocusedWindowKeySource final : public QObject, public IKeySource {
    Q_OBJECT
public:
    explicit CFocusedWindowKeySource(INoticeSink& sink, QObject* parent = nullptr);
    ~CFocusedWindowKeySource() override;

    bool Start(const HotKey& hotKey) override;
    void Stop() override;
    bool IsSystemWide() const override { return false; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Report(int code, bool press);
    void ReleaseEverything();

    INoticeSink& m_sink; // the window's; outlives the source
    bool m_started = false;
    CKeyRepeatFilter m_keys; // by virtual-key code
};

} // namespace parlavox
