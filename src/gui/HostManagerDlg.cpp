/*
 * Lays out the host manager's widgets and carries text between them and m_model, which makes the
 * decisions. The button handlers follow one path: ReadFields copies the edits into the model, the
 * model acts, and ShowModel rewrites the list and edits from it. A refused Add/Update or Connect
 * shows a message instead and leaves the edits as typed. Refilling the list can raise the same
 * signal as a user's click, so m_showing blocks the handler meanwhile.
 */
#include "gui/HostManagerDlg.h"

#include "common/Prompt.h"
#include "gui/DialogButtons.h"
#include "gui/QtText.h"
#include "settings/HostEntry.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace parlavox {

CHostManagerDlg::CHostManagerDlg(CSettingsFile& settings, IPrompt& prompt, QWidget* parent)
    : QDialog(parent), m_prompt(prompt), m_model(settings)
{
    setWindowTitle(tr("Host manager"));
    auto* layout = new QHBoxLayout(this);

    auto* hosts = new QGroupBox(tr("Hosts"), this);
    auto* hostsLayout = new QVBoxLayout(hosts);
    m_list = new QListWidget(hosts);
    m_list->setMinimumWidth(150);
    hostsLayout->addWidget(m_list);
    layout->addWidget(hosts);

    auto* right = new QVBoxLayout;
    auto* properties = new QGroupBox(tr("Host properties"), this);
    auto* grid = new QGridLayout(properties);
    // Takes the edit by reference to its pointer, so each call fills one of the members; those
    // must be set before ShowModel runs.
    const auto addRow = [&](int row, const QString& caption, QLineEdit*& edit, const QString& hint) {
        edit = new QLineEdit(properties);
        auto* label = new QLabel(caption, properties);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        if (!hint.isEmpty()) {
            grid->addWidget(new QLabel(hint, properties), row, 2);
        }
    };
    addRow(0, tr("Entry name"), m_name, {});
    addRow(1, tr("Host address"), m_address, {});
    addRow(2, tr("Password"), m_password, {});
    addRow(3, tr("Host port"), m_port, tr("Default: 10300"));
    addRow(4, tr("Host sound port"), m_soundport, tr("Default: 10301"));
    addRow(5, tr("Server key"), m_fingerprint, tr("Optional"));
    m_fingerprint->setToolTip(tr("The fingerprint of the server's key, as its owner reads it out "
                                 "(3F:A0:...): a different key is then never taken without asking"));
    // Only the display is masked; text() still gives ReadFields the real password.
    m_password->setEchoMode(QLineEdit::Password);
    m_name->setMinimumWidth(180);
    // Five characters are enough for 65535; a value such as 99999 still fits and is refused by the
    // model.
    m_port->setMaxLength(5);
    m_soundport->setMaxLength(5);
    auto* editButtons = new QHBoxLayout;
    editButtons->addStretch(1);
    m_delete = new QPushButton(tr("&Delete"), properties);
    m_addUpdate = new QPushButton(tr("&Add/Update"), properties);
    m_new = new QPushButton(tr("&New"), properties);
    for (QPushButton* button : {m_delete, m_addUpdate, m_new}) {
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a field
        // could then press one of these.
        button->setAutoDefault(false);
        editButtons->addWidget(button);
    }
    grid->addLayout(editButtons, 6, 0, 1, 3);
    right->addWidget(properties);
    right->addStretch(1);
    // Has to come before the connections below, which use m_connect and m_cancel.
    right->addLayout(MakeButtonRow(this, {{&m_connect, tr("Connec&t"), true}, {&m_cancel, tr("&Cancel")}}));
    layout->addLayout(right, 1);

    connect(m_list, &QListWidget::itemSelectionChanged, this, &CHostManagerDlg::OnSelectionChanged);
    connect(m_new, &QPushButton::clicked, this, &CHostManagerDlg::OnNew);
    connect(m_addUpdate, &QPushButton::clicked, this, &CHostManagerDlg::OnAddUpdate);
    connect(m_delete, &QPushButton::clicked, this, &CHostManagerDlg::OnDelete);
    connect(m_connect, &QPushButton::clicked, this, &CHostManagerDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CHostManagerDlg::reject);
    ShowModel();
}

void CHostManagerDlg::ShowModel()
{
    // Clearing and refilling the list can emit itemSelectionChanged; without this flag
    // OnSelectionChanged would read half-updated edits back into the model and call ShowModel
    // again from inside itself.
    m_showing = true;
    m_list->clear();
    for (const std::string& name : m_model.GetNames()) {
        m_list->addItem(ToQt(name));
    }
    const std::optional<std::size_t> selection = m_model.GetSelection();
    m_list->setCurrentRow(selection.has_value() ? static_cast<int>(*selection) : -1);
    if (!selection.has_value()) {
        m_list->clearSelection();
    }
    const CHostManagerModel::Fields& f = m_model.GetFields();
    m_name->setText(ToQt(f.name));
    m_address->setText(ToQt(f.address));
    m_password->setText(ToQt(f.password));
    m_port->setText(ToQt(f.port));
    m_soundport->setText(ToQt(f.soundport));
    m_fingerprint->setText(ToQt(f.fingerprint));
    m_delete->setEnabled(m_model.IsDeleteEnabled());
    m_showing = false;
}

void CHostManagerDlg::ReadFields()
{
    m_model.EditFields() = {FromQt(m_name->text()),      FromQt(m_address->text()),
                            FromQt(m_password->text()),  FromQt(m_port->text()),
                            FromQt(m_soundport->text()), FromQt(m_fingerprint->text())};
}

void CHostManagerDlg::OnSelectionChanged()
{
    if (m_showing) {
        return;
    }
    // Read first because Select leaves the fields alone when no line is selected, and ShowModel
    // would then put back older text.
    ReadFields();
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    m_model.Select(selected.isEmpty() ? std::nullopt
                                      : std::optional<std::size_t>(m_list->row(selected.front())));
    ShowModel();
}

void CHostManagerDlg::OnNew()
{
    ReadFields();
    m_model.New();
    ShowModel();
}

void CHostManagerDlg::OnAddUpdate()
{
    ReadFields();
    if (const std::optional<std::string> message = m_model.AddUpdate()) {
        m_prompt.ShowMessage(*message);
        return;
    }
    ShowModel();
}

void CHostManagerDlg::OnDelete()
{
    // Delete goes by the name typed, not by the selected line, so the edits have to reach the
    // model first.
    ReadFields();
    m_model.Delete();
    ShowModel();
}

void CHostManagerDlg::accept()
{
    ReadFields();
    const CHostManagerModel::ConnectResult result = m_model.Connect();
    if (!result.entry.has_value()) {
        m_prompt.ShowMessage(result.message);
        // A message that is not about one of these three fields, such as the one for an empty
        // address, moves the focus to no edit.
        if (result.badField == CHostManagerModel::Field::Port) {
            m_port->setFocus();
            m_port->selectAll();
        } else if (result.badField == CHostManagerModel::Field::SoundPort) {
            m_soundport->setFocus();
            m_soundport->selectAll();
        } else if (result.badField == CHostManagerModel::Field::Fingerprint) {
            m_fingerprint->setFocus();
            m_fingerprint->selectAll();
        }
        return;
    }
    // Stored before the dialog closes, so GetHost is ready when the caller gets control back.
    m_host = *result.entry;
    QDialog::accept();
}

} // namespace parlavox
