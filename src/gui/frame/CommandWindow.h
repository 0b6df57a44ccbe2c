#pragma once

#include <QMainWindow>

#include <functional>
#include <map>
#include <vector>

#include "gui/frame/CommandState.h"

class QLabel;
class QMenu;
class QToolBar;

namespace parlavox {

// The frame of the main window: commands with their state rules, a toolbar, and a status bar
// whose pane shows the prompt of the highlighted menu item and otherwise the window's own text.
//
// Command states are computed by each command's rule, never stored: UpdateCommandStates runs
// every rule and applies the result to the menu item and the toolbar button. It runs just
// before any menu of the window opens (TrackMenu), and the window calls it after every change
// of its state. A command runs only when its rule says it is enabled at that moment, however it
// is reached (menu, toolbar, accelerator, a test).
//
// Thread contract: the user-interface thread only.
class CCommandWindow : public QMainWindow {
    Q_OBJECT
public:
    using StateRule = std::function<CommandState()>;
    using Handler = std::function<void()>;

    explicit CCommandWindow(QWidget* parent = nullptr);
    ~CCommandWindow() override;

    // Registers a command. `text` is its menu text with a tab before the shown accelerator
    // ("&Connect\tF2"); `checkable` gives the menu item room for a check mark. The action is
    // added to the window, so its shortcut works wherever the focus is in the window.
    QAction* AddCommand(int id, const QString& text, StateRule rule, Handler handler,
                        const QKeySequence& shortcut = {}, bool checkable = false);
    // Null for an id that was not registered.
    QAction* FindCommand(int id) const;
    // The rule's answer now (a disabled state for an unknown id).
    CommandState QueryCommandState(int id) const;
    // Runs the command when its rule enables it now; true when it ran.
    bool RunCommand(int id);

    // Makes the status bar (with one pane) and the toolbar, whose buttons are the given
    // commands in order (ID_NONE for a separator). Buttons get the command's icon and, with
    // tooltips on, its prompt as tooltip. False when a toolbar id was never registered (that
    // button is left out).
    bool CreateBars(bool tooltips, bool statusBar, const std::vector<int>& toolbarIds);
    QToolBar* GetToolBar() const { return m_toolBar; }
    // The toolbar button's own action of a command (null when it has none).
    QAction* FindToolBarAction(int id) const;
    void SetCommandIcon(int id, const QIcon& icon);

    // The menu's items get their states just before it opens, and their prompts go to the
    // status bar while highlighted; the status bar shows its own text again when it closes.
    void TrackMenu(QMenu* menu);

    // Puts the prompt of `id` into the status bar; an id without a prompt changes nothing.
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

protected:
    // The prompt of a command id; empty when it has none.
    virtual QString PromptText(int id) const;

private:
    struct Command {
        QAction* menuAction = nullptr;    // owned by the window
        QAction* toolBarAction = nullptr; // owned by the toolbar; null when not on it
        QString defaultText;
        StateRule rule;
        Handler handler;
    };
    void Apply(const Command& command, const CommandState& state);

    std::map<int, Command> m_commands;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_pane = nullptr;
    bool m_tooltips = false;
};

// The menu text without its accelerator part and mnemonic marks: "&Connect\tF2" -> "Connect".
QString PlainCommandText(const QString& menuText);

} // namespace parlavox
