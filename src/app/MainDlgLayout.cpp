// The main window's controls and menus.

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/MainDlg.h"
#include "gui/ElidingLabel.h"
#include "gui/ChannelTree.h"
#include "gui/CommandIds.h"
#include "gui/Pictures.h"
#include "gui/frame/ThemedPicture.h"

namespace parlavox {

namespace {

constexpr int kVuRange = 20;
constexpr int kMasterVolumeRange = 255;
constexpr int kVoiceLevelRange = 20;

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

// The tree fills the window; below it, the master volume on the left half and the VU meter on
// the right, and under the VU meter the voice-activation level (shown only while voice
// activation is on).
void CMainDlg::BuildControls()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 6, 10, 6);

    m_tree = new CChannelTree(central);
    m_tree->SetKeepUnreadMarks(true); // a sender stays bold until its messages window opens
    layout->addWidget(m_tree, 1);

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
    setTabOrder(m_tree, m_masterVolume);
    setTabOrder(m_masterVolume, m_voiceLevel);
    connect(m_masterVolume, &QSlider::valueChanged, this,
            [this] { m_controller->OnMasterVolumeChanged(m_masterVolume->value()); });
    connect(m_voiceLevel, &QSlider::valueChanged, this,
            [this] { m_controller->OnVoiceLevelChanged(m_voiceLevel->value()); });
    connect(m_tree, &CChannelTree::SelectionChanged, this, &CMainDlg::UpdateCommandStates);
    connect(m_tree, &CChannelTree::UserDoubleClicked, this, [this] { RunCommand(ID_MESSAGES); });
    resize(360, 480);
}

void CMainDlg::BuildMenus()
{
    QMenuBar* bar = menuBar();
    m_fileMenu = bar->addMenu(QStringLiteral("&File"));
    m_meMenu = bar->addMenu(QStringLiteral("&Me"));
    m_usersMenu = bar->addMenu(QStringLiteral("&Users"));
    m_channelsMenu = bar->addMenu(QStringLiteral("&Channels"));
    m_helpMenu = bar->addMenu(QStringLiteral("&Help"));

    const auto add = [this](QMenu* menu, std::initializer_list<int> ids) {
        for (const int id : ids) {
            if (id == ID_NONE) {
                menu->addSeparator();
            } else if (QAction* action = FindCommand(id)) {
                menu->addAction(action);
            }
        }
        TrackMenu(menu);
    };
    add(m_fileMenu, {ID_HOST_MANAGER, ID_NONE, ID_HOSTING, ID_CONNECT, ID_SERVER_MESSAGES, ID_NONE,
                     ID_PREFERENCES, ID_NONE, ID_EXIT});
    add(m_meMenu, {ID_CHANGE_NICK, ID_CHANGE_STATUS, ID_NONE, ID_PUSH_TO_TALK, ID_VOICE_ACTIVATED, ID_NONE,
                   ID_ADMIN_LOGIN});
    add(m_usersMenu,
        {ID_USER_INFO, ID_MESSAGES, ID_FORWARD, ID_MUTE, ID_VOLUME, ID_READ_STATUS, ID_KICK, ID_KICK_BAN});
    add(m_channelsMenu,
        {ID_CREATE_CHANNEL, ID_JOIN_CHANNEL, ID_CHANNEL_INFO, ID_DELETE_CHANNEL, ID_NONE, ID_MUTE_ALL});
    add(m_helpMenu, {ID_MANUAL, ID_WEBSITE, ID_IP_ADDRESS, ID_ABOUT});

    CreateBars(true, true, {ID_CONNECT, ID_HOSTING, ID_NONE, ID_PUSH_TO_TALK, ID_VOICE_ACTIVATED, ID_NONE, ID_MUTE_ALL});
    SetCommandIcon(ID_CONNECT, CommandIcon("network-connect", ":/parlavox/icons/connect.svg", ID_CONNECT));
    SetCommandIcon(ID_HOSTING, CommandIcon("network-server", ":/parlavox/icons/hosting.svg", ID_HOSTING));
    SetCommandIcon(ID_PUSH_TO_TALK,
                   CommandIcon("input-keyboard", ":/parlavox/icons/push-to-talk.svg", ID_PUSH_TO_TALK));
    SetCommandIcon(ID_VOICE_ACTIVATED, CommandIcon("audio-input-microphone", ":/parlavox/icons/voice-activated.svg",
                                                   ID_VOICE_ACTIVATED));
    SetCommandIcon(ID_MUTE_ALL, CommandIcon("audio-volume-muted", ":/parlavox/icons/mute-all.svg", ID_MUTE_ALL));
    SetPaneText(QString::fromLatin1(kInitialStatisticsText));
    // Made empty now: a pane put into the status bar while a passing message shows would be
    // drawn over by it.
    auto* sessionPane = new CElidingLabel(this);
    sessionPane->setObjectName(QStringLiteral("sessionPane"));
    statusBar()->insertWidget(0, sessionPane);
    m_sessionPane = sessionPane;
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
