#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

namespace parlavox::test {

// Answers the next modal dialog of type Dialog once it is open: `answer` fills it and ends it
// (accept or reject). Commands open their dialogs with exec(), so a test makes one of these
// before it runs the command and keeps it while the command runs. Looks every 10 ms, inside
// the dialog's own event loop.
template <typename Dialog> class CModalAnswer {
public:
    explicit CModalAnswer(std::function<void(Dialog&)> answer) : m_answer(std::move(answer))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }
    bool Answered() const { return m_answered; }

private:
    void Look()
    {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        m_timer.stop();
        m_answered = true;
        m_answer(*dialog);
    }

    std::function<void(Dialog&)> m_answer;
    QTimer m_timer;
    bool m_answered = false;
};

} // namespace parlavox::test
