#include "gui/AboutBox.h"

#include "gui/DialogButtons.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

namespace parlavox {

namespace {

QFont TitleFont(int pixelSize, bool italic)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    font.setItalic(italic);
    return font;
}

} // namespace

CAboutBox::CAboutBox(QWidget* parent) : QDialog(parent)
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
    AddOkRow(this, layout);
}

} // namespace parlavox
