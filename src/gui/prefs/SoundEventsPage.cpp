/*
 * Shows a row for each sound event and ties it to its field in EventValues through a pointer to
 * member, so that Fill, Read and Browse need no code per event. Fill copies the values into the
 * edits and Read copies them back. Browse asks the chooser for a file and puts its path into both
 * at once.
 */
#include "gui/prefs/SoundEventsPage.h"

#include "gui/QtText.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlavox {

QString ChooseSoundFile(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(),
                                        QObject::tr("Wave files (*.wav);;All files (*)"));
}

CSoundEventsPage::CSoundEventsPage(EventValues& values, SoundFileChooser chooser, QWidget* parent)
    : CPreferencesPage(parent), m_values(values), m_chooser(std::move(chooser))
{
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Sound events"), this);
    auto* grid = new QGridLayout(group);
    // The position here is the row number that Edit() and BrowseButton() take. When adding an
    // event, raise kRowCount too: with too many entries this does not compile, with too few the
    // last rows have a null member pointer.
    const std::array<std::pair<QString, std::string EventValues::*>, kRowCount> rows = {{
        {tr("New user"), &EventValues::newUser},
        {tr("User removed"), &EventValues::removedUser},
        {tr("Server lost"), &EventValues::serverLost},
        {tr("New message"), &EventValues::newMessage},
        {tr("HotKey pressed"), &EventValues::hotKeyPressed},
        {tr("Channel message"), &EventValues::channelMessage},
    }};
    for (int i = 0; i < kRowCount; ++i) {
        Row& row = m_rows[static_cast<std::size_t>(i)];
        row.value = rows[static_cast<std::size_t>(i)].second;
        grid->addWidget(new QLabel(rows[static_cast<std::size_t>(i)].first, group), i, 0);
        row.edit = new QLineEdit(group);
        grid->addWidget(row.edit, i, 1);
        row.browse = new QPushButton(QStringLiteral("..."), group);
        row.browse->setFixedWidth(row.browse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
        grid->addWidget(row.browse, i, 2);
        // Capturing `row` by reference works because it refers into the member array m_rows, whose
        // elements never move.
        connect(row.browse, &QPushButton::clicked, this, [this, &row] { Browse(row); });
    }
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);
    layout->addStretch(1);
}

void CSoundEventsPage::Fill()
{
    for (Row& row : m_rows) {
        row.edit->setText(ToQt(m_values.*row.value));
    }
}

// Typed paths are taken as they are; nothing is checked, so the two parameters stay untouched.
bool CSoundEventsPage::Read(std::string&, QWidget*&)
{
    for (Row& row : m_rows) {
        m_values.*row.value = FromQt(row.edit->text());
    }
    return true;
}

void CSoundEventsPage::Browse(Row& row)
{
    // The chooser may change the current directory, so a relative name must be made absolute
    // before the old directory is restored. "ding.wav" chosen in /tmp/a becomes /tmp/a/ding.wav;
    // resolved later it would point into the old directory.
    const QString current = QDir::currentPath();
    const QString chosen = m_chooser ? m_chooser(this) : QString();
    const QString path = chosen.isEmpty() ? QString() : QFileInfo(chosen).absoluteFilePath();
    QDir::setCurrent(current);
    if (path.isEmpty()) {
        return;
    }
    row.edit->setText(path);
    m_values.*row.value = FromQt(path);
}

} // namespace parlavox
