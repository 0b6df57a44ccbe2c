/*
 * Lets the user pick or type a host and turns the fields into one HostEntry. The constructor fills
 * the address list from m_hosts in the same order, so a list index is also an index into m_hosts.
 * Choosing a row and typing an address each rewrite the password and port fields, and accept reads
 * those fields back, checks them in turn and stores the entry only when all are good. The port
 * rows start hidden and are revealed by the button or by a refused port.
 */
#include "gui/ConnectDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Prompt.h"
#include "gui/DialogButtons.h"
#include "gui/FieldChecks.h"

namespace parlavox {

namespace {

QString PortText(int port)
{
    return QString::number(port);
}

QLabel* Hint(const char* text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setEnabled(false); // drawn in the palette's muted text colour
    return label;
}

// A row of the host properties: the field's label, the field, and a hint beside it.
struct FieldRow {
    QLabel* label;
    QLabel* hint;
};

FieldRow AddFieldRow(QGridLayout* grid, int row, const QString& labelText, QWidget* field,
                     const char* hintText)
{
    // The grid must already be installed on a widget, since the label and hint take that widget as
    // their parent.
    QWidget* const group = grid->parentWidget();
    const FieldRow added{new QLabel(labelText, group), Hint(hintText, group)};
    added.label->setBuddy(field);
    grid->addWidget(added.label, row, 0);
    grid->addWidget(field, row, 1);
    grid->addWidget(added.hint, row, 2);
    return added;
}

} // namespace

CConnectDlg::CConnectDlg(std::vector<HostEntry> hosts, int port, int soundPort, IPrompt& prompt,
                         QWidget* parent)
    : QDialog(parent), m_hosts(std::move(hosts)), m_prompt(prompt)
{
    setWindowTitle(tr("Connect to host"));
    auto* group = new QGroupBox(tr("Host properties"), this);
    auto* grid = new QGridLayout(group);

    m_address = new QComboBox(group);
    m_address->setEditable(true);
    // Keeps Enter from adding the typed text as a row, so the rows stay in step with m_hosts.
    m_address->setInsertPolicy(QComboBox::NoInsert);
    m_address->setMinimumContentsLength(22);
    AddFieldRow(grid, 0, tr("Host address"), m_address, "E.g. 192.168.0.12");

    m_password = new QLineEdit(group);
    m_password->setEchoMode(QLineEdit::Password);
    AddFieldRow(grid, 1, tr("Password"), m_password, "Optional");

    m_more = new QPushButton(tr("&More"), group);
    grid->addWidget(m_more, 2, 1, Qt::AlignLeft);

    m_port = new QLineEdit(PortText(port), group);
    const FieldRow portRow = AddFieldRow(grid, 3, tr("Host port"), m_port, "Default: 10300");

    m_soundPort = new QLineEdit(PortText(soundPort), group);
    const FieldRow soundPortRow = AddFieldRow(grid, 4, tr("Host sound port"), m_soundPort, "Default: 10301");
    // Labels, fields and hints are listed together so that hiding and showing treat each row as a
    // whole.
    m_portRows = {portRow.label, m_port, portRow.hint, soundPortRow.label, m_soundPort, soundPortRow.hint};
    for (QWidget* widget : m_portRows) {
        widget->hide();
    }

    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    AddOkCancelRow(this, layout, ButtonOrder::OkFirst, ok, cancel);
    layout->setSizeConstraint(QLayout::SetFixedSize); // shrinks and grows with the port rows

    for (const HostEntry& host : m_hosts) {
        m_address->addItem(QString::fromLocal8Bit(HostListText(host.address, host.port, kDefaultHostPort)));
    }
    if (!m_hosts.empty()) {
        m_address->setCurrentIndex(0);
        // Called by hand because `activated` fires for the user's choice, not for setCurrentIndex;
        // without it the first host would show with an empty password and the constructor's ports.
        OnHostChosen(0);
    } else {
        m_address->setCurrentIndex(-1);
        m_address->setEditText(QString());
    }

    connect(m_more, &QPushButton::clicked, this, &CConnectDlg::ShowPorts);
    connect(m_address, qOverload<int>(&QComboBox::activated), this, &CConnectDlg::OnHostChosen);
    // textEdited reports the user's edits and not text set by code, so filling the box from the
    // list doesn't wipe the password just loaded.
    connect(m_address->lineEdit(), &QLineEdit::textEdited, this, &CConnectDlg::OnAddressTyped);
    m_address->setFocus();
}

bool CConnectDlg::ArePortsShown() const
{
    // isHidden reflects the explicit hide and show calls, so the answer is right even before the
    // dialog is on screen, when isVisible would be false.
    return !m_port->isHidden();
}

void CConnectDlg::ShowPorts()
{
    for (QWidget* widget : m_portRows) {
        widget->show();
    }
    m_more->hide();
    m_port->setFocus();
}

void CConnectDlg::OnHostChosen(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_hosts.size()) {
        return;
    }
    const HostEntry& host = m_hosts[static_cast<std::size_t>(index)];
    m_password->setText(QString::fromLocal8Bit(host.password));
    m_port->setText(PortText(host.port));
    m_soundPort->setText(PortText(host.soundport));
}

// Runs on every edit of the address, so ports entered by hand are replaced if the address is
// changed afterwards. "host:12000" puts 12000 in the port field, while plain "host" puts the
// default there. The address carries no sound port, so that one goes back to its default.
void CConnectDlg::OnAddressTyped()
{
    m_password->clear();
    const HostAndPort typed =
        SplitHostAndPort(m_address->currentText().trimmed().toLocal8Bit().toStdString());
    m_port->setText(PortText(typed.port.value_or(kDefaultHostPort)));
    m_soundPort->setText(PortText(kDefaultSoundPort));
}

// Zero can stand for refusal because it lies outside the accepted range.
int CConnectDlg::ReadPort(QLineEdit* edit)
{
    if (const std::optional<int32_t> port = ParsePortField(edit->text().toStdString())) {
        return *port;
    }
    m_prompt.ShowMessage(kPortRangeMessage, PromptIcon::Warning);
    // Comes before setFocus on the field: a hidden field can't take the focus, and ShowPorts moves
    // it to the host port, which would be wrong when the sound port was refused.
    ShowPorts();
    edit->setFocus();
    edit->selectAll();
    return 0;
}

void CConnectDlg::accept()
{
    // "address:port", as the list shows a host on another port than the default, or as typed.
    const HostAndPort typed =
        SplitHostAndPort(m_address->currentText().trimmed().toLocal8Bit().toStdString());
    if (typed.address.empty()) {
        m_prompt.ShowMessage("Please provide the host's IP-address");
        m_address->setFocus();
        return;
    }
    // A port in the address wins, and the port field is then not even checked. That field is read
    // only when the address has none.
    const int port = typed.port ? *typed.port : ReadPort(m_port);
    if (port == 0) {
        return;
    }
    const int soundPort = ReadPort(m_soundPort);
    if (soundPort == 0) {
        return;
    }
    // Reached once every check has passed, so a refused OK leaves m_entry as it was.
    m_entry = HostEntry{};
    m_entry.address = typed.address;
    m_entry.password = m_password->text().toLocal8Bit().toStdString();
    m_entry.port = port;
    m_entry.soundport = soundPort;
    QDialog::accept();
}

} // namespace parlavox
