/*
 * Builds the controls for the client's connection options and moves the settings between them and
 * the ClientValues given to the constructor. The constructor leaves the controls unset; Fill puts
 * the values in and Read takes them out, ports first because they are the only fields that can be
 * refused.
 */
#include "gui/prefs/ClientPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlavox {

CClientPage::CClientPage(ClientValues& values, QWidget* parent) : CPreferencesPage(parent), m_values(values)
{
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Client settings"), this);
    auto* groupLayout = new QVBoxLayout(group);
    m_autoConnect = new QCheckBox(tr("Auto connect to lastest host on startup"), group);
    m_reconnect = new QCheckBox(tr("Reconnect on connection dropped"), group);
    m_encryptedOnly = new QCheckBox(tr("Connect only with encryption"), group);
    groupLayout->addWidget(m_autoConnect);
    groupLayout->addWidget(m_reconnect);
    groupLayout->addWidget(m_encryptedOnly);
    m_voiceThroughServer = new QCheckBox(tr("Send my voice only through the server"), group);
    m_voiceThroughServer->setToolTip(tr("The server then tells nobody your address"));
    groupLayout->addWidget(m_voiceThroughServer);

    auto* ports = new QGroupBox(tr("Static client port"), group);
    auto* grid = new QGridLayout(ports);
    // AddEditRow creates the edit and hands it back through its reference parameter, so m_port is
    // null until this call.
    AddEditRow(*grid, *ports, 0, tr("Client port"), m_port, tr("Default: 0 (TCP)"));
    AddEditRow(*grid, *ports, 1, tr("Sound port"), m_soundPort, tr("Default: 0 (UDP)"));
    // Column 1 holds the edits: they take the spare width, not the labels or hints.
    grid->setColumnStretch(1, 1);
    groupLayout->addWidget(ports);
    layout->addWidget(group);
    layout->addStretch(1);
}

void CClientPage::Fill()
{
    m_autoConnect->setChecked(m_values.autoConnect);
    m_reconnect->setChecked(m_values.reconnect);
    m_encryptedOnly->setChecked(m_values.encryptedOnly);
    m_voiceThroughServer->setChecked(m_values.voiceThroughServer);
    m_port->setText(QString::number(m_values.port));
    m_soundPort->setText(QString::number(m_values.soundPort));
}

bool CClientPage::Read(std::string& message, QWidget*& field)
{
    // Minimum 0 lets a typed 0 through. The || stops at the first refused field, whose edit and
    // message go to the caller. With 5000 and then 70000 typed, port becomes 5000, soundPort keeps
    // its old value and the check boxes are not read.
    if (!ReadPortEdit(m_port, 0, m_values.port, message, field) ||
        !ReadPortEdit(m_soundPort, 0, m_values.soundPort, message, field)) {
        return false;
    }
    m_values.autoConnect = m_autoConnect->isChecked();
    m_values.reconnect = m_reconnect->isChecked();
    m_values.encryptedOnly = m_encryptedOnly->isChecked();
    m_values.voiceThroughServer = m_voiceThroughServer->isChecked();
    return true;
}

} // namespace parlavox
