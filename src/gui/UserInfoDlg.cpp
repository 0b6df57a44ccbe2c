/*
 * Shows a user's properties as rows of caption and value, and reads them again on a timer once
 * Follow has supplied a reader. The constructor lays out the rows and fills them through Show;
 * Refresh sends later readings through the same Show. Values are matched to rows by position, so
 * the order of the rows and the list in Show must be changed together.
 */
#include "gui/UserInfoDlg.h"

#include "gui/DialogButtons.h"
#include "gui/QtText.h"
#include "gui/ReadOnlyField.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlavox {

CUserInfoDlg::CUserInfoDlg(const UserInfoTexts& texts, const PathTexts& path, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("User information"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Each call appends to m_values, so the order of the calls fixes the index under which Show
    // finds the row. The address has its own box and is not in that list.
    const auto addValue = [&](const QString& caption) {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        form->addRow(caption, label);
        m_values.emplace_back(caption, label);
    };
    addValue(tr("User ID"));
    addValue(tr("Nickname"));
    // A read-only box, so that the address can be selected and copied.
    m_address = new QLineEdit(this);
    MakeReadOnlyField(*m_address);
    m_address->setMinimumWidth(200);
    form->addRow(tr("IP address"), m_address);
    for (const QString& caption : {tr("Port number"), tr("Frequency"), tr("Packetloss"), tr("Current packet"),
                                   tr("Forward"), tr("Encryption"), tr("Path"), tr("Round trip"), tr("Lost (10 s)"),
                                   tr("Late (10 s)"), tr("Jitter"), tr("Playback depth")}) {
        addValue(caption);
    }
    layout->addLayout(form);
    AddOkRow(this, layout);
    // The first values are shown without a reader; the timer is only prepared here and starts in
    // Follow.
    Show(texts, path);
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &CUserInfoDlg::Refresh);
}

void CUserInfoDlg::Show(const UserInfoTexts& texts, const PathTexts& path)
{
    // One entry for each row in m_values, in the same order: two before the address and twelve
    // from the loop make fourteen. A caption added without a text here would make the loop below
    // read past the array.
    const std::string* shown[] = {&texts.userId,     &texts.nickname,      &texts.port,    &texts.frequency,
                                  &texts.packetLoss, &texts.currentPacket, &texts.forward, &texts.encryption, &path.path,
                                  &path.roundTrip,   &path.lost,           &path.late,     &path.jitter,
                                  &path.depth};
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const QString text = ToQt(*shown[i]);
        if (m_values[i].second->text() != text) {
            m_values[i].second->setText(text);
        }
    }
    const QString address = ToQt(texts.address);
    if (m_address->text() != address) {
        m_address->setText(address); // left alone while the same, so a selection in it stays
    }
}

void CUserInfoDlg::Follow(std::function<std::optional<LiveUserInfo>()> read)
{
    // A second call replaces the reader and restarts the period; the first new reading comes
    // kRefreshMs later, not at once.
    m_read = std::move(read);
    m_refresh.start();
}

void CUserInfoDlg::Refresh()
{
    if (!m_read) {
        return;
    }
    // An empty result keeps the last values on screen, and the timer goes on asking.
    if (const std::optional<LiveUserInfo> live = m_read()) {
        Show(live->info, live->path);
    }
}

QString CUserInfoDlg::ValueOf(const QString& caption) const
{
    // Captions are compared in their translated form, so the caller must pass the text as shown.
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
