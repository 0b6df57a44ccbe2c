#include "gui/prefs/VoiceQualityPage.h"

#include "audio/EncoderThread.h"
#include "settings/SettingKeys.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace parlavox {

namespace {

// Every sound datagram has this size, whatever it carries.
constexpr int kSoundDatagramBytes = 150;

} // namespace

VoiceQualityFigures ComputeVoiceQualityFigures(int bandMode, int quality)
{
    const CEncoderThread encoder(nullptr, bandMode, quality);
    const int samples = encoder.GetSamplesPerPacket();
    const int rate = BandModeSampleRate(bandMode);
    if (samples <= 0 || rate <= 0) {
        return {};
    }
    return {rate / samples * kSoundDatagramBytes, samples * 1000 / rate};
}

CVoiceQualityPage::CVoiceQualityPage(VoiceQualityValues& values, QWidget* parent)
    : CPreferencesPage(parent), m_values(values)
{
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Voice quality settings"), this);
    auto* grid = new QGridLayout(group);
    auto* text = new QLabel(tr("Here you can change the quality of your audio recorder and the quality setting of the "
                               "audio encoder. Remember that a higher quality for the encoder will require more CPU "
                               "usage but at the same time reduces the delay before sending audio packets."),
                            group);
    text->setWordWrap(true);
    grid->addWidget(text, 0, 0, 1, 2);

    grid->addWidget(new QLabel(tr("Recorder frequency"), group), 1, 0);
    auto* bands = new QHBoxLayout;
    auto* bandGroup = new QButtonGroup(this);
    const std::array<QString, 3> bandTexts = {tr("8 KHz"), tr("16 KHz"), tr("32 KHz")};
    for (int band = 0; band < 3; ++band) {
        QRadioButton*& button = m_bands[static_cast<std::size_t>(band)];
        button = new QRadioButton(bandTexts[static_cast<std::size_t>(band)], group);
        bandGroup->addButton(button, band);
        bands->addWidget(button);
        connect(button, &QRadioButton::clicked, this, [this, band] {
            m_values.bandMode = band;
            ShowFigures();
        });
    }
    bands->addStretch(1);
    grid->addLayout(bands, 1, 1);

    grid->addWidget(new QLabel(tr("Encoder quality"), group), 2, 0);
    m_quality = new QSlider(Qt::Horizontal, group);
    m_quality->setTickPosition(QSlider::TicksBelow);
    m_quality->setTickInterval(1);
    m_quality->setPageStep(1);
    grid->addWidget(m_quality, 2, 1);

    grid->addWidget(new QLabel(tr("Throughput required pr. user"), group), 3, 0);
    m_throughput = new QLabel(group);
    grid->addWidget(m_throughput, 3, 1);
    grid->addWidget(new QLabel(tr("Delay before sending packet"), group), 4, 0);
    m_delay = new QLabel(group);
    grid->addWidget(m_delay, 4, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);
    layout->addStretch(1);

    // The figures follow the slider while it is dragged.
    connect(m_quality, &QSlider::valueChanged, this, [this](int position) {
        if (IsFilled() && position != m_values.quality) {
            m_values.quality = position;
            ShowFigures();
        }
    });
}

void CVoiceQualityPage::Fill()
{
    const QSignalBlocker quiet(m_quality); // the range and the position are not the user's choice
    m_quality->setRange(setting::kQuality.min, setting::kQuality.max);
    if (m_values.connected) {
        m_quality->setEnabled(false);
        for (QRadioButton* button : m_bands) {
            button->setEnabled(false);
        }
    }
    m_values.bandMode = setting::kBandMode.Bounded(m_values.bandMode);
    m_values.quality = setting::kQuality.Bounded(m_values.quality);
    m_quality->setValue(m_values.quality);
    m_bands[static_cast<std::size_t>(m_values.bandMode)]->setChecked(true);
    ShowFigures();
}

bool CVoiceQualityPage::Read(std::string&, QWidget*&)
{
    m_values.quality = m_quality->value();
    return true;
}

void CVoiceQualityPage::ShowFigures()
{
    const VoiceQualityFigures figures = ComputeVoiceQualityFigures(m_values.bandMode, m_values.quality);
    m_throughput->setText(QString::asprintf("%d bytes/sec.", figures.bytesPerSecond));
    m_delay->setText(QString::asprintf("%d msec.", figures.delayMs));
}

} // namespace parlavox
