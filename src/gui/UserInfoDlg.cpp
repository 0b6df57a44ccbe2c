#include "gui/UserInfoDlg.h"

#include "gui/DialogButtons.h"
#include "gui/QtText.h"
#include "gui/ReadOnlyField.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlavox {

CUserInfoDlg::CUserInfoDlg(const UserInfoTexts& texts, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("User information"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const auto addValue = [&](const QString& caption, const std::string& value) {
        auto* label = new QLabel(ToQt(value), this);
        label->setTextFormat(Qt::PlainText);
        form->addRow(caption, label);
        m_values.emplace_back(caption, label);
    };
    addValue(tr("User ID"), texts.userId);
    addValue(tr("Nickname"), texts.nickname);
    // A read-only box, so that the address can be selected and copied.
    m_address = new QLineEdit(ToQt(texts.address), this);
    MakeReadOnlyField(*m_address);
    m_address->setMinimumWidth(200);
    form->addRow(tr("IP address"), m_address);
    addValue(tr("Port number"), texts.port);
    addValue(tr("Frequency"), texts.frequency);
    addValue(tr("Packetloss"), texts.packetLoss);
    addValue(tr("Current packet"), texts.currentPacket);
    addValue(tr("Forward"), texts.forward);
    addValue(tr("Encryption"), texts.encryption);
    layout->addLayout(form);
    AddOkRow(this, layout);
}

QString CUserInfoDlg::ValueOf(const QString& caption) const
{
    if (caption == tr("IP address")) {
        return m_address->text();
    }
    for (const auto& [name, label] : m_values) {
        if (name == caption) {
            return label->text();
        }
    }
    return {};
}

} // namespace parlavox
