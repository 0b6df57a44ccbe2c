/*
 * Builds the controls for running a server and moves the settings between them and the
 * HostingValues given to the constructor. Fill writes each value into its control; Read goes the
 * other way, but stores the name, password and options only after both ports have passed their
 * checks.
 */
#include "gui/prefs/HostingPage.h"

#include "gui/QtText.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlavox {

CHostingPage::CHostingPage(HostingValues& values, QWidget* parent)
    : CPreferencesPage(parent), m_values(values)
{
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Hosting settings"), this);
    auto* grid = new QGridLayout(group);
    // The empty hint makes AddEditRow leave column 2 of this row without a label.
    AddEditRow(*grid, *group, 0, tr("Server name"), m_serverName, QString());
    AddEditRow(*grid, *group, 1, tr("Server password"), m_password, tr("Optional"));
    // Has to follow AddEditRow, which creates the edit.
    m_password->setEchoMode(QLineEdit::Password);
    AddEditRow(*grid, *group, 2, tr("Host port"), m_hostPort, tr("Default: 10300 (TCP)"));
    AddEditRow(*grid, *group, 3, tr("Sound port"), m_soundPort, tr("Default: 10301 (UDP)"));
    m_hostOnStartup = new QCheckBox(tr("Host on startup  "), group);
    // Spans the label, edit and hint columns, so that a long caption does not widen the label
    // column alone.
    grid->addWidget(m_hostOnStartup, 4, 0, 1, 3);
    m_mapPorts = new QCheckBox(tr("Open the ports on my router (UPnP / NAT-PMP)"), group);
    grid->addWidget(m_mapPorts, 5, 0, 1, 3);
    m_requireEncryption = new QCheckBox(tr("Require encryption"), group);
    m_requireEncryption->setToolTip(tr("Refuse clients that do not encrypt their connection"));
    grid->addWidget(m_requireEncryption, 6, 0, 1, 3);
    m_hideAddresses =
        new QCheckBox(tr("Hide the users' addresses (all voice goes through this server)"), group);
    grid->addWidget(m_hideAddresses, 7, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);
    layout->addStretch(1);
}

void CHostingPage::Fill()
{
    m_serverName->setText(ToQt(m_values.serverName));
    m_password->setText(ToQt(m_values.serverPassword));
    m_hostPort->setText(QString::number(m_values.hostPort));
    m_soundPort->setText(QString::number(m_values.soundPort));
    m_hostOnStartup->setChecked(m_values.hostOnStartup);
    m_mapPorts->setChecked(m_values.mapPorts);
    m_requireEncryption->setChecked(m_values.requireEncryption);
    m_hideAddresses->setChecked(m_values.hideAddresses);
}

bool CHostingPage::Read(std::string& message, QWidget*& field)
{
    // Minimum 1 refuses a typed 0, which the client page accepts. With 10300 and then 0 typed,
    // hostPort becomes 10300, soundPort keeps its old value, and the sound port edit comes back as
    // the field to focus; the settings below stay as they were.
    if (!ReadPortEdit(m_hostPort, 1, m_values.hostPort, message, field) ||
        !ReadPortEdit(m_soundPort, 1, m_values.soundPort, message, field)) {
        return false;
    }
    m_values.serverName = FromQt(m_serverName->text());
    m_values.serverPassword = FromQt(m_password->text());
    m_values.hostOnStartup = m_hostOnStartup->isChecked();
    m_values.mapPorts = m_mapPorts->isChecked();
    m_values.requireEncryption = m_requireEncryption->isChecked();
    m_values.hideAddresses = m_hideAddresses->isChecked();
    return true;
}

} // namespace parlavox
