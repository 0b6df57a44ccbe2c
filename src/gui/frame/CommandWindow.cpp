#include "gui/frame/CommandWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>

#include "gui/CommandIds.h"

namespace parlavox {

QString PlainCommandText(const QString& menuText)
{
    QString text = menuText.section(QLatin1Char('\t'), 0, 0).trimmed();
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                plain += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        plain += text[i];
    }
    return plain;
}

CCommandWindow::CCommandWindow(QWidget* parent) : QMainWindow(parent) {}

CCommandWindow::~CCommandWindow() = default;

QAction* CCommandWindow::AddCommand(int id, const QString& text, StateRule rule, Handler handler,
                               const QKeySequence& shortcut, bool checkable)
{
    Command& command = m_commands[id];
    if (command.menuAction == nullptr) {
        command.menuAction = new QAction(this); // owned by the window
        addAction(command.menuAction);
        connect(command.menuAction, &QAction::triggered, this, [this, id] {
            RunCommand(id);
            UpdateCommandStates();
        });
    }
    command.defaultText = text;
    command.rule = std::move(rule);
    command.handler = std::move(handler);
    command.menuAction->setText(text);
    command.menuAction->setCheckable(checkable);
    command.menuAction->setShortcut(shortcut);
    command.menuAction->setShortcutContext(Qt::WindowShortcut);
    command.menuAction->setStatusTip(PromptText(id));
    command.menuAction->setData(id);
    return command.menuAction;
}

QAction* CCommandWindow::FindCommand(int id) const
{
    const auto found = m_commands.find(id);
    return found == m_commands.end() ? nullptr : found->second.menuAction;
}

QAction* CCommandWindow::FindToolBarAction(int id) const
{
    const auto found = m_commands.find(id);
    return found == m_commands.end() ? nullptr : found->second.toolBarAction;
}

CommandState CCommandWindow::QueryCommandState(int id) const
{
    const auto found = m_commands.find(id);
    if (found == m_commands.end() || !found->second.rule) {
        CommandState disabled;
        disabled.enabled = false;
        return disabled;
    }
    return found->second.rule();
}

bool CCommandWindow::RunCommand(int id)
{
    const auto found = m_commands.find(id);
    if (found == m_commands.end() || !QueryCommandState(id).enabled || !found->second.handler) {
        return false;
    }
    // The handler may register commands again (and so replace this one); run a copy.
    const Handler handler = found->second.handler;
    handler();
    return true;
}

bool CCommandWindow::CreateBars(bool tooltips, bool statusBar, const std::vector<int>& toolbarIds)
{
    m_tooltips = tooltips;
    bool allFound = true;
    if (statusBar) {
        m_pane = new QLabel(this);
        m_pane->setObjectName(QStringLiteral("statusPane"));
        this->statusBar()->addWidget(m_pane, 1);
        ShowIdlePrompt();
    }
    if (!toolbarIds.empty()) {
        m_toolBar = addToolBar(tr("Toolbar"));
        m_toolBar->setObjectName(QStringLiteral("mainToolBar"));
        m_toolBar->setMovable(false);
        m_toolBar->setFloatable(false);
        m_toolBar->setContextMenuPolicy(Qt::PreventContextMenu);
        m_toolBar->setToolButtonStyle(Qt::ToolButtonFollowStyle);
        for (const int id : toolbarIds) {
            if (id == ID_NONE) {
                m_toolBar->addSeparator();
                continue;
            }
            const auto found = m_commands.find(id);
            if (found == m_commands.end()) {
                allFound = false;
                continue;
            }
            Command& command = found->second;
            QAction* button = m_toolBar->addAction(PlainCommandText(command.defaultText));
            button->setIcon(command.menuAction->icon());
            button->setCheckable(true); // pressed look; the rule decides it
            button->setData(id);
            if (m_tooltips) {
                button->setToolTip(PromptText(id).isEmpty() ? button->text() : PromptText(id));
            }
            button->setStatusTip(PromptText(id));
            connect(button, &QAction::triggered, this, [this, id] {
                RunCommand(id);
                UpdateCommandStates();
            });
            command.toolBarAction = button;
        }
    }
    UpdateCommandStates();
    return allFound;
}

void CCommandWindow::SetCommandIcon(int id, const QIcon& icon)
{
    const auto found = m_commands.find(id);
    if (found == m_commands.end()) {
        return;
    }
    found->second.menuAction->setIcon(icon);
    found->second.menuAction->setIconVisibleInMenu(false);
    if (found->second.toolBarAction != nullptr) {
        found->second.toolBarAction->setIcon(icon);
    }
}

void CCommandWindow::TrackMenu(QMenu* menu)
{
    connect(menu, &QMenu::aboutToShow, this, &CCommandWindow::UpdateCommandStates);
    connect(menu, &QMenu::aboutToHide, this, &CCommandWindow::ShowIdlePrompt);
}

void CCommandWindow::ShowPrompt(int id)
{
    const QString prompt = PromptText(id);
    if (!prompt.isEmpty() && m_pane != nullptr) {
        statusBar()->showMessage(prompt);
    }
}

void CCommandWindow::ShowIdlePrompt()
{
    if (m_pane != nullptr) {
        statusBar()->clearMessage();
    }
}

void CCommandWindow::SetPaneText(const QString& text)
{
    if (m_pane != nullptr) {
        m_pane->setText(text);
    }
}

QString CCommandWindow::GetPaneText() const
{
    return m_pane != nullptr ? m_pane->text() : QString();
}

QString CCommandWindow::GetShownStatusText() const
{
    if (m_pane == nullptr) {
        return {};
    }
    const QString message = statusBar()->currentMessage();
    return message.isEmpty() ? m_pane->text() : message;
}

void CCommandWindow::UpdateCommandStates()
{
    for (const auto& [id, command] : m_commands) {
        if (command.rule) {
            Apply(command, command.rule());
        }
    }
}

void CCommandWindow::Apply(const Command& command, const CommandState& state)
{
    QAction* menuAction = command.menuAction;
    menuAction->setEnabled(state.enabled);
    if (menuAction->isCheckable()) {
        menuAction->setChecked(state.checked);
    }
    const QString text = state.text ? QString::fromStdString(*state.text) : command.defaultText;
    if (menuAction->text() != text) {
        menuAction->setText(text);
    }
    if (QAction* button = command.toolBarAction) {
        button->setEnabled(state.enabled);
        button->setChecked(state.pressed || state.checked);
        const QString plain = PlainCommandText(text);
        if (button->text() != plain) {
            button->setText(plain);
        }
    }
}

QString CCommandWindow::PromptText(int id) const
{
    const char* prompt = CommandPrompt(id);
    return prompt != nullptr ? QString::fromLatin1(prompt) : QString();
}

} // namespace parlavox
