#include "app/FocusedWindowKeySource.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include "app/QtKeyMapping.h"
#include "hotkey/VirtualKeys.h"

namespace parlavox {

CFocusedWindowKeySource::CFocusedWindowKeySource(INoticeSink& sink, QObject* parent) : QObject(parent), m_sink(sink)
{
}

CFocusedWindowKeySource::~CFocusedWindowKeySource() { Stop(); }

bool CFocusedWindowKeySource::Start(const HotKey&)
{
    if (!m_started && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
        m_keys.Reset();
        m_started = true;
    }
    return m_started;
}

void CFocusedWindowKeySource::Stop()
{
    if (!m_started)
        return;
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
    m_started = false;
}

bool CFocusedWindowKeySource::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride: // a press that a shortcut may take before it is delivered
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // One key event reaches this filter several times (the window, the focused widget, its
        // parents); the keys' down state lets each press and release through once.
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->isAutoRepeat())
            break;
        const int code = VirtualKeyFromQtKeyEvent(*key);
        if (code != 0)
            Report(code, event->type() != QEvent::KeyRelease);
        break;
    }
    case QEvent::ApplicationDeactivate:
        ReleaseEverything();
        break;
    case QEvent::ApplicationStateChange:
        if (static_cast<const QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
            ReleaseEverything();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CFocusedWindowKeySource::Report(int code, bool press)
{
    const bool wasDown = m_keys.IsDown(static_cast<unsigned>(code));
    if (!press && !wasDown)
        return; // already reported released, or never seen going down
    if (!m_keys.Pass(static_cast<unsigned>(code), press))
        return;
    m_sink.PostNotice(Notice(HotKeyEvent{code, press}));
}

void CFocusedWindowKeySource::ReleaseEverything()
{
    for (unsigned code = 0; code < CKeyRepeatFilter::kKeys; ++code) {
        if (m_keys.IsDown(code))
            Report(static_cast<int>(code), false);
    }
}

} // namespace parlavox
