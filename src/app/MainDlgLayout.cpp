// The main window's controls and menus.

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/MainCommands.h"
#include "app/MainDlg.h"
#include "gui/ChannelTree.h"
#include "gui/ChatPane.h"
#include "gui/ElidingLabel.h"
#include "gui/Pictures.h"
#include "gui/frame/ThemedPicture.h"

namespace parlavox {

namespace {

constexpr int kVuRange = 20;
constexpr int kMasterVolumeRange = 255;
constexpr int kVoiceLevelRange = 20;
// The statistics pane's text before the first statistics tick.
constexpr const char* kInitialStatisticsText = "RX: 0.00KB TX: 0.00KB";

// A horizontal level slider from 0 (left) to `maximum`, reachable with the keyboard.
QSlider* NewLevelSlider(const QString& objectName, int maximum, int pageStep, const QString& name,
                        QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(objectName);
    slider->setFocusPolicy(Qt::StrongFocus);
    slider->setRange(0, maximum);
    slider->setPageStep(pageStep);
    slider->setAccessibleName(name);
    slider->setToolTip(name);
    return slider;
}

} // namespace

// The tree fills the window, with the chat of my channel below it while the server has one
// (below rather than in a tab: at 400 px the tree and a few lines of chat both fit, and who is
// in the channel stays in sight while reading what they say); below them, the master volume
// on the left half and the VU meter on the right, and under the VU meter the voice-activation
// level (shown only while voice activation is on).
void CMainDlg::BuildControls()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 6, 10, 6);

    auto* split = new QSplitter(Qt::Vertical, central);
    split->setObjectName(QStringLiteral("treeAndChat"));
    split->setChildrenCollapsible(false);
    m_tree = new CChannelTree(split);
    m_tree->SetKeepUnreadMarks(true); // a sender stays bold until its messages window opens
    m_chat = new CChatPane(split);
    m_chat->hide();
    split->addWidget(m_tree);
    split->addWidget(m_chat);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    auto* controls = new QGridLayout();
    controls->setHorizontalSpacing(5);
    controls->setColumnStretch(1, 1);
    controls->setColumnStretch(3, 1);

    m_volumePicture = new CThemedPicture(QSize(16, 16), DrawVolumePicture, central);
    m_volumePicture->setToolTip(tr("Master volume"));
    m_masterVolume =
        NewLevelSlider(QStringLiteral("masterVolume"), kMasterVolumeRange, 16, tr("Master volume"), central);
    controls->addWidget(m_volumePicture, 0, 0);
    controls->addWidget(m_masterVolume, 0, 1);

    m_vuLabel = new QLabel(QStringLiteral("VU"), central);
    m_vuMeter = new QProgressBar(central);
    m_vuMeter->setObjectName(QStringLiteral("vuMeter"));
    m_vuMeter->setRange(0, kVuRange);
    m_vuMeter->setValue(0);
    m_vuMeter->setTextVisible(false);
    m_vuMeter->setMaximumHeight(12);
    m_vuMeter->setAccessibleName(tr("Microphone level"));
    controls->addWidget(m_vuLabel, 0, 2);
    controls->addWidget(m_vuMeter, 0, 3);

    m_voicePicture = new CThemedPicture(QSize(16, 16), DrawVoicePicture, central);
    m_voicePicture->setToolTip(tr("Voice activation level"));
    m_voiceLevel = NewLevelSlider(QStringLiteral("voiceLevel"), kVoiceLevelRange, 2,
                                  tr("Voice activation level"), central);
    controls->addWidget(m_voicePicture, 1, 2);
    controls->addWidget(m_voiceLevel, 1, 3);
    layout->addLayout(controls);

    setCentralWidget(central);
    setTabOrder(m_tree, m_chat->History());
    setTabOrder(m_chat->History(), m_chat->Input());
    setTabOrder(m_chat->Input(), m_masterVolume);
    setTabOrder(m_masterVolume, m_voiceLevel);
    connect(m_masterVolume, &QSlider::valueChanged, this,
            [this] { m_controller->OnMasterVolumeChanged(m_masterVolume->value()); });
    connect(m_voiceLevel, &QSlider::valueChanged, this,
            [this] { m_controller->OnVoiceLevelChanged(m_voiceLevel->value()); });
    connect(m_chat, &CChatPane::Say, this, &CMainDlg::SayToChannel);
    connect(m_tree, &CChannelTree::SelectionChanged, this, &CMainDlg::UpdateCommandStates);
    // A user of my channel: the messages; one of another channel: its channel, to talk there.
    connect(m_tree, &CChannelTree::UserDoubleClicked, this, [this](int userId) {
        if (m_controller->GetSessionView().IsInMyChannel(userId)) {
            RunCommand(ID_MESSAGES);
        } else {
            m_commands->JoinChannelOf(userId);
        }
    });
    resize(360, 480);
}

// The menu bar, the toolbar (and through CSystemTray the tray's menu) hold the commands where the
// command table places them.
void CMainDlg::BuildMenus()
{
    for (const MenuOfBar& entry : kMenuBar) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(entry.title));
        AddCommandsTo(menu, CommandsAt(entry.place));
        TrackMenu(menu);
        if (entry.place == CommandPlace::UsersMenu) {
            m_usersMenu = menu;
        } else if (entry.place == CommandPlace::ChannelsMenu) {
            m_channelsMenu = menu;
        }
    }
    CreateBars(true, true, CommandsAt(CommandPlace::ToolBar));
    SetPaneText(QString::fromLatin1(kInitialStatisticsText));
    // Made empty now: a pane put into the status bar while a passing message shows would be
    // drawn over by it.
    auto* sessionPane = new CElidingLabel(this);
    sessionPane->setObjectName(QStringLiteral("sessionPane"));
    statusBar()->insertWidget(0, sessionPane);
    m_sessionPane = sessionPane;
    // The connection's encryption: a padlock and "Encrypted", or "Not encrypted".
    m_securityPane = new QWidget(this);
    m_securityPane->setObjectName(QStringLiteral("securityPane"));
    auto* securityLayout = new QHBoxLayout(m_securityPane);
    securityLayout->setContentsMargins(0, 0, 0, 0);
    securityLayout->setSpacing(3);
    m_securityIcon = new QLabel(m_securityPane);
    m_securityText = new QLabel(m_securityPane);
    m_securityText->setTextFormat(Qt::PlainText);
    securityLayout->addWidget(m_securityIcon);
    securityLayout->addWidget(m_securityText);
    statusBar()->addPermanentWidget(m_securityPane);
    m_securityPane->hide();
    m_tree->SetContextMenus(m_usersMenu, m_channelsMenu);
    // Shift+F10 asks for the tree's context menu as the Menu key does.
    auto* menuKey =
        new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), m_tree, nullptr, nullptr, Qt::WidgetShortcut);
    connect(menuKey, &QShortcut::activated, m_tree, [this] {
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), m_tree->KeyboardMenuPosition());
        QCoreApplication::sendEvent(m_tree, &request);
    });
}

} // namespace parlavox
