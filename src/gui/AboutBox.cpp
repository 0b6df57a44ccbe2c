/*
 * Builds the whole About dialog in its constructor: name and version in large type, two credit
 * lines, the server key when there is text for it, and the OK row last. Widgets appear in the
 * order they join the layout, and the dialog owns and deletes them.
 */
#include "gui/AboutBox.h"

#include "gui/DialogButtons.h"
#include "gui/QtText.h"
#include "gui/ReadOnlyField.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlavox {

namespace {

QFont TitleFont(int pixelSize, bool italic)
{
    QFont font(QStringLiteral("Arial"));
    // The hint steers Qt to another sans serif face where Arial is not installed.
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    font.setItalic(italic);
    return font;
}

} // namespace

CAboutBox::CAboutBox(const std::string& serverKey, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("About"));
    auto* layout = new QVBoxLayout(this);
    m_product = new QLabel(QStringLiteral("Parlavox"), this);
    m_product->setFont(TitleFont(38, true));
    m_version = new QLabel(QStringLiteral("2.1"), this);
    m_version->setFont(TitleFont(24, false));
    layout->addWidget(m_product, 0, Qt::AlignHCenter);
    layout->addWidget(m_version, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(new QLabel(tr("Sound is recorded and played through the PortAudio library."), this));
    layout->addWidget(new QLabel(tr("Voice is compressed with the Speex codec."), this));
    // With an empty text m_serverKey stays null.
    if (!serverKey.empty()) {
        layout->addSpacing(8);
        layout->addWidget(new QLabel(tr("The key of the server this computer hosts:"), this));
        m_serverKey = new QLineEdit(ToQt(serverKey), this);
        MakeReadOnlyField(*m_serverKey);
        m_serverKey->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        // Measured after the font is set, because the width depends on it; the 16 pixels are room
        // beyond the text.
        m_serverKey->setMinimumWidth(
            QFontMetrics(m_serverKey->font()).horizontalAdvance(m_serverKey->text()) + 16);
        // A line edit filled with text has its cursor at the end; this shows the start if the
        // field is too narrow.
        m_serverKey->setCursorPosition(0);
        layout->addWidget(m_serverKey);
    }
    AddOkRow(this, layout);
}

} // namespace parlavox
