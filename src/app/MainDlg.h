#pragma once

#include <QRect>

#include <filesystem>
#include <memory>
#include <string>

#include "app/CommandRules.h"
#include "gui/dialogex/DialogEx.h"

class QLabel;
class QMenu;
class QProgressBar;

namespace parlavox {

class CBitmapPicture;
class CMySliderCtrl;
class CSettingsFile;
class IPrompt;

// The program's main window: menu, toolbar, status bar, the channel tree, the VU meter and the
// master volume and voice-activation sliders. It is thin: what the window does lives in the
// controller; the window shows it and hands it the user's commands.
//
// Its parts are split by job: MainDlg.cpp (construction, initialisation, closing, window
// events), MainDlgLayout.cpp (controls and menus), MainDlgCommands.cpp (the commands: their
// rules and what each does).
//
// Thread contract: the user-interface thread only.
class CMainDlg : public CDialogEx {
    Q_OBJECT
public:
    explicit CMainDlg(QWidget* parent = nullptr);
    ~CMainDlg() override;

    // The menus of the bar; the tree's context menu is the Users or the Channels menu.
    QMenu* GetUsersMenu() const { return m_usersMenu; }
    QMenu* GetChannelsMenu() const { return m_channelsMenu; }
    CMySliderCtrl* GetMasterVolumeSlider() const { return m_masterVolume; }
    CMySliderCtrl* GetVoiceLevelSlider() const { return m_voiceLevel; }
    QProgressBar* GetVuMeter() const { return m_vuMeter; }

    // What the command-state rules see now.
    CommandContext GetCommandContext() const;

private:
    // MainDlgLayout.cpp
    void BuildControls();
    void BuildMenus();
    // MainDlgCommands.cpp
    void RegisterCommands();
    void AddRuledCommand(int id, const char* text, Handler handler, const QKeySequence& shortcut = {},
                         bool checkable = false);

    QMenu* m_fileMenu = nullptr;
    QMenu* m_meMenu = nullptr;
    QMenu* m_usersMenu = nullptr;
    QMenu* m_channelsMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QWidget* m_treePlace = nullptr;
    CBitmapPicture* m_volumePicture = nullptr;
    CMySliderCtrl* m_masterVolume = nullptr;
    QLabel* m_vuLabel = nullptr;
    QProgressBar* m_vuMeter = nullptr;
    CBitmapPicture* m_voicePicture = nullptr;
    CMySliderCtrl* m_voiceLevel = nullptr;
};

} // namespace parlavox
