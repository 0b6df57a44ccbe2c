/*
 * Keeps a main window's commands in one table by id, and drives the menu items, shortcuts, toolbar
 * buttons and status bar from it. A click or shortcut goes to RunCommand, which asks the state
 * rules again before it calls the handler; UpdateCommandStates then refreshes every command.
 * Commands must be added before CreateBars and AddCommandsTo, which leave out ids they do not
 * find. The rules receive a list of ids and must return one state for each, in the same order.
 */
#include "gui/frame/CommandWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QToolBar>

namespace parlavox {

// Drops the shortcut after the tab and the mnemonic marks, for use on a button: "&Connect\tF2"
// gives "Connect", and "Save && exit" gives "Save & exit".
QString PlainCommandText(const QString& menuText)
{
    QString text = menuText.section(QLatin1Char('\t'), 0, 0).trimmed();
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                plain += QLatin1Char('&');
                // Skips the second "&" of the pair, which would otherwise be taken for a mnemonic
                // mark.
                ++i;
            }
            continue;
        }
        plain += text[i];
    }
    return plain;
}

QKeySequence ShortcutOfText(const QString& menuText)
{
    const qsizetype tab = menuText.indexOf(QLatin1Char('\t'));
    // Without a tab the sequence is empty, and the command gets no shortcut.
    if (tab < 0) {
        return {};
    }
    // The menu writes "Alt-F4" where the portable form is "Alt+F4"; a hyphen that is the key
    // itself ("Ctrl+-") stays.
    static const QRegularExpression modifierHyphen(QStringLiteral("\\b(Ctrl|Shift|Alt|Meta)-"),
                                                   QRegularExpression::CaseInsensitiveOption);
    QString shown = menuText.mid(tab + 1).trimmed();
    // "Ctrl-Shift-F4" becomes "Ctrl+Shift+F4": each modifier's hyphen is replaced, whatever its
    // case.
    shown.replace(modifierHyphen, QStringLiteral("\\1+"));
    return QKeySequence::fromString(shown, QKeySequence::PortableText);
}

CCommandWindow::CCommandWindow(QWidget* parent) : QMainWindow(parent) {}

CCommandWindow::~CCommandWindow() = default;

QAction* CCommandWindow::AddCommand(int id, const CommandFace& face, Handler handler)
{
    // Creates the entry on first use. Adding the same id again keeps its action, so menus that
    // hold it show the new face and the signal is not connected twice.
    Command& command = m_commands[id];
    if (command.menuAction == nullptr) {
        command.menuAction = new QAction(this); // owned by the window
        // Belonging to the window makes the shortcut work even when no menu holds the action.
        addAction(command.menuAction);
        connect(command.menuAction, &QAction::triggered, this, [this, id] {
            RunCommand(id);
            UpdateCommandStates();
        });
    }
    command.face = face;
    command.handler = std::move(handler);
    QAction* action = command.menuAction;
    action->setText(face.text);
    action->setCheckable(face.checkable);
    action->setShortcut(ShortcutOfText(face.text));
    action->setShortcutContext(Qt::WindowShortcut);
    action->setStatusTip(face.statusTip);
    action->setIcon(face.icon);
    action->setIconVisibleInMenu(false);
    action->setData(id);
    return action;
}

void CCommandWindow::SetStateRules(StateRules rules)
{
    m_rules = std::move(rules);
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
    // An unknown id counts as disabled, so RunCommand refuses it; a known one is enabled by
    // default while no rules are set.
    if (m_commands.count(id) == 0) {
        CommandState disabled;
        disabled.enabled = false;
        return disabled;
    }
    return m_rules ? m_rules({id}).at(0) : CommandState{};
}

// Returns false, with nothing run, for an unknown id, a disabled command or an empty handler. The
// state is asked afresh, since it may have changed after the last refresh of the actions.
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
    // Without a status bar m_pane stays null, and the prompt and pane methods test for that.
    if (statusBar) {
        m_pane = new QLabel(this);
        m_pane->setObjectName(QStringLiteral("statusPane"));
        // The parameter statusBar hides the method of that name, hence this->.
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
            if (id == kSeparator) {
                m_toolBar->addSeparator();
                continue;
            }
            const auto found = m_commands.find(id);
            if (found == m_commands.end()) {
                // An unknown id costs only its own button; the rest are still added, and the
                // result tells the caller.
                allFound = false;
                continue;
            }
            Command& command = found->second;
            QAction* button = m_toolBar->addAction(PlainCommandText(command.face.text));
            button->setIcon(command.menuAction->icon());
            // Qt flips a checkable button on each click; when rules are set, the refresh after
            // RunCommand puts it back to what they say.
            button->setCheckable(true); // pressed look; the rule decides it
            button->setData(id);
            if (m_tooltips) {
                button->setToolTip(command.face.statusTip.isEmpty() ? button->text()
                                                                    : command.face.statusTip);
            }
            button->setStatusTip(command.face.statusTip);
            connect(button, &QAction::triggered, this, [this, id] {
                RunCommand(id);
                UpdateCommandStates();
            });
            command.toolBarAction = button;
        }
    }
    // Gives the new buttons their enabled and pressed look before the first click.
    UpdateCommandStates();
    return allFound;
}

// Menus share the command's one action, so a state set by Apply shows in every menu that holds it.
void CCommandWindow::AddCommandsTo(QMenu* menu, const std::vector<int>& ids) const
{
    for (const int id : ids) {
        if (id == kSeparator) {
            menu->addSeparator();
        } else if (QAction* action = FindCommand(id)) {
            menu->addAction(action);
        }
    }
}

void CCommandWindow::TrackMenu(QMenu* menu)
{
    // Refreshed just before the menu appears, because what the rules look at may have changed
    // without a command being run.
    connect(menu, &QMenu::aboutToShow, this, &CCommandWindow::UpdateCommandStates);
    connect(menu, &QMenu::aboutToHide, this, &CCommandWindow::ShowIdlePrompt);
}

void CCommandWindow::ShowPrompt(int id)
{
    const QString prompt = PromptText(id);
    // A command without a status tip leaves the message already on show.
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
    // A temporary message covers the pane, so it is what the user sees; the pane's text counts
    // only when there is none.
    const QString message = statusBar()->currentMessage();
    return message.isEmpty() ? m_pane->text() : message;
}

void CCommandWindow::UpdateCommandStates()
{
    if (!m_rules) {
        return;
    }
    std::vector<int> ids;
    ids.reserve(m_commands.size());
    for (const auto& entry : m_commands) {
        ids.push_back(entry.first);
    }
    // One call covers all commands. The states are matched by position, which works because both
    // loops walk m_commands in the same order; with too few states, at() throws.
    const std::vector<CommandState> states = m_rules(ids);
    std::size_t next = 0;
    for (const auto& entry : m_commands) {
        Apply(entry.second, states.at(next++));
    }
}

void CCommandWindow::Apply(const Command& command, const CommandState& state)
{
    QAction* menuAction = command.menuAction;
    menuAction->setEnabled(state.enabled);
    if (menuAction->isCheckable()) {
        // setChecked does not emit triggered, so refreshing the mark does not run the command.
        menuAction->setChecked(state.checked);
    }
    // A command without an alternate text keeps its normal one even when the rules ask for the
    // alternate.
    const QString& text = state.alternate && !command.face.alternateText.isEmpty()
                              ? command.face.alternateText
                              : command.face.text;
    if (menuAction->text() != text) {
        menuAction->setText(text);
    }
    if (QAction* button = command.toolBarAction) {
        button->setEnabled(state.enabled);
        // A button has a single down look for both flags, while the menu item above shows only
        // checked.
        button->setChecked(state.pressed || state.checked);
        const QString plain = PlainCommandText(text);
        if (button->text() != plain) {
            button->setText(plain);
        }
    }
}

// The prompt is the command's status tip; an unknown id gives an empty text, which ShowPrompt
// ignores.
QString CCommandWindow::PromptText(int id) const
{
    const auto found = m_commands.find(id);
    return found == m_commands.end() ? QString() : found->second.face.statusTip;
}

} // namespace parlavox
