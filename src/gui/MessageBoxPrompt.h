#pragma once

#include <QPointer>
#include <QWidget>

#include "common/Prompt.h"

namespace parlavox {

// The desktop program's prompt: every message is a modal message box over the window (titled
// with the program's title), every question a Yes/No box, the question of a server's key its
// own dialog (CServerKeyDlg).
//
// Thread contract: ShowMessage may be called from any thread; off the user-interface thread
// the box is queued to it and the call returns at once. AskYesNo only on the user-interface
// thread (a worker never asks the user).
class CMessageBoxPrompt final : public IPrompt {
public:
    explicit CMessageBoxPrompt(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }

    void ShowMessage(const std::string& text, PromptIcon icon = PromptIcon::Information) override;
    bool AskYesNo(const std::string& text) override;
    bool AskTrustServerKey(const ServerKeyQuestion& question) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace parlavox
