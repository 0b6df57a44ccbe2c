#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <map>
#include <vector>

#include "gui/frame/CommandState.h"

class QLabel;
class QMenu;
class QToolBar;

namespace parlavox {

// What a command shows wherever it stands (menu item, toolbar button, tray menu).
struct CommandFace {
    // The menu text; after a tab the key that runs the command, as the menu shows it
    // ("&Connect\tF2", "E&xit\tAlt-F4"). The action's shortcut is read from it.
    QString text;
    // Shown instead of the text while the rule says so ("&Disconnect\tF2"); empty for none.
    QString alternateText;
    // What the status bar says while the menu item is highlighted, and the toolbar button's
    // tooltip; empty for none.
    QString statusTip;
    QIcon icon;             // the toolbar button's; not shown in menus
    bool checkable = false; // the menu item has room for a check mark
};

// The frame of the main window: commands with their state rules, a toolbar, and a status bar
// whose pane shows the prompt of the highlighted menu item and otherwise the window's own text.
//
// Command states are computed by the window's state rules, never stored: UpdateCommandStates
// asks the rules once for every command and applies the results to the menu items and the
// toolbar buttons. It runs just before any menu of the window opens (TrackMenu), and the window
// calls it after every change of its state. A command runs only when its rule says it is
// enabled at that moment, however it is reached (menu, toolbar, accelerator, a test).
//
// Thread contract: the user-interface thread only.
class CCommandWindow : public QMainWindow {
    Q_OBJECT
public:
    // The states of the given commands, in their order, from one look at the window's state.
    using StateRules = std::function<std::vector<CommandState>(const std::vector<int>& ids)>;
    using Handler = std::function<void()>;
    // In a list of command ids: a separator.
    static constexpr int kSeparator = 0;

    explicit CCommandWindow(QWidget* parent = nullptr);
    ~CCommandWindow() override;

    // Registers a command (an id other than kSeparator) as an action of the window, so that its
    // shortcut works wherever the focus is in the window.
    QAction* AddCommand(int id, const CommandFace& face, Handler handler);
    // The rules of every command; without them every command is enabled.
    void SetStateRules(StateRules rules);
    // Null for an id that was not registered.
    QAction* FindCommand(int id) const;
    // The rule's answer now (a disabled state for an unknown id).
    CommandState QueryCommandState(int id) const;
    // Runs the command when its rule enables it now; true when it ran.
    bool RunCommand(int id);

    // Makes the status bar (with one pane) and the toolbar, whose buttons are the given
    // commands in order (kSeparator for a separator). Buttons get the command's icon and, with
    // tooltips on, its status tip as tooltip. False when a toolbar id was never registered
    // (that button is left out).
    bool CreateBars(bool tooltips, bool statusBar, const std::vector<int>& toolbarIds);
    QToolBar* GetToolBar() const { return m_toolBar; }
    // The toolbar button's own action of a command (null when it has none).
    QAction* FindToolBarAction(int id) const;

    // Appends the commands to the menu in order (kSeparator for a separator; an id never
    // registered is left out).
    void AddCommandsTo(QMenu* menu, const std::vector<int>& ids) const;
    // The menu's items get their states just before it opens, and their prompts go to the
    // status bar while highlighted; the status bar shows its own text again when it closes.
    void TrackMenu(QMenu* menu);

    // Puts the status tip of `id` into the status bar; an id without one changes nothing.
    void ShowPrompt(int id);
    // Ends any prompt: the pane shows its own text again.
    void ShowIdlePrompt();
    // The pane's own text (the window's statistics).
    void SetPaneText(const QString& text);
    QString GetPaneText() const;
    // What the status bar shows now: the prompt while one is up, otherwise the pane text.
    QString GetShownStatusText() const;

    // Runs every command's rule and applies the results.
    void UpdateCommandStates();

private:
    struct Command {
        QAction* menuAction = nullptr;    // owned by the window
        QAction* toolBarAction = nullptr; // owned by the toolbar; null when not on it
        CommandFace face;
        Handler handler;
    };
    void Apply(const Command& command, const CommandState& state);
    // The status tip of a command id; empty when it has none.
    QString PromptText(int id) const;

    std::map<int, Command> m_commands;
    StateRules m_rules;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_pane = nullptr;
    bool m_tooltips = false;
};

// The menu text without its accelerator part and mnemonic marks: "&Connect\tF2" -> "Connect".
QString PlainCommandText(const QString& menuText);
// The key a menu text shows after its tab: "&Connect\tF2" -> F2, "E&xit\tAlt-F4" -> Alt+F4;
// empty without one.
QKeySequence ShortcutOfText(const QString& menuText);

} // namespace parlavox
