/*
 * Builds a preferences page whose controls write into the caller's VoiceQualityValues and whose
 * labels are computed back from them. The constructor creates and wires the widgets but loads no
 * values; Fill bounds the stored values, puts them into the controls and then shows the matching
 * rows and figures. From then on a click or a slider move stores its value first and refreshes the
 * figures second, because ShowFigures reads m_values and not most of the widgets. The two Compute
 * functions are plain arithmetic and give zeros for input they refuse.
 */
#include "gui/prefs/VoiceQualityPage.h"

#include "audio/EncoderThread.h"
#include "settings/SettingKeys.h"

#include <QButtonGroup>
#include <QCheckBox>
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
// The Opus datagram's header before its packet.
constexpr int kOpusHeaderBytes = 12;

// The rows of the page's grid.
enum Row { kTextRow, kBandRow, kQualityRow, kBitrateRow, kFrameRow, kMusicRow, kThroughputRow, kDelayRow };

} // namespace

VoiceQualityFigures ComputeVoiceQualityFigures(int bandMode, int quality)
{
    // The encoder is made only to be asked for its packet size, so the figures follow the
    // encoder's own numbers.
    const CEncoderThread encoder(nullptr, bandMode, quality);
    const int samples = encoder.GetSamplesPerPacket();
    const int rate = BandModeSampleRate(bandMode);
    // Both values are divisors below, so neither may be zero.
    if (samples <= 0 || rate <= 0) {
        return {};
    }
    // The division comes first, so only whole packets count. With a rate of 8000 and 1600 samples
    // per packet, 5 packets of 150 bytes give 750 bytes per second, and each packet holds 200 ms.
    return {rate / samples * kSoundDatagramBytes, samples * 1000 / rate};
}

VoiceQualityFigures ComputeOpusFigures(int bitrate, int frameMs)
{
    if (!IsOpusFrameMs(frameMs) || bitrate <= 0) {
        return {};
    }
    // At 64000 bit/s and 20 ms this is 8000 + 50 * 12 = 8600 bytes per second; at 10 ms the
    // headers double and it is 9200.
    return {bitrate / 8 + 1000 / frameMs * kOpusHeaderBytes, frameMs};
}

// Only a reference to the values is kept, so they must outlive the page. The widgets belong to
// their Qt parents.
CVoiceQualityPage::CVoiceQualityPage(VoiceQualityValues& values, QWidget* parent)
    : CPreferencesPage(parent), m_values(values)
{
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Voice quality settings"), this);
    auto* grid = new QGridLayout(group);
    // Kept so that SetRowVisible can later find the items of a row.
    m_grid = grid;
    auto* text =
        new QLabel(tr("Here you can change the quality of your audio recorder and the quality setting of the "
                      "audio encoder. Remember that a higher quality for the encoder will require more CPU "
                      "usage but at the same time reduces the delay before sending audio packets."),
                   group);
    text->setWordWrap(true);
    grid->addWidget(text, kTextRow, 0, 1, 2);

    grid->addWidget(new QLabel(tr("Recorder frequency"), group), kBandRow, 0);
    auto* bands = new QHBoxLayout;
    // The band and frame buttons share one parent, and Qt makes such radio buttons exclusive among
    // themselves. A button group for each set keeps the choice of a frame duration from clearing
    // the band.
    auto* bandGroup = new QButtonGroup(this);
    // The position of a text here is the band mode that its button stores, so the order matters.
    const std::array<QString, 4> bandTexts = {tr("8 KHz"), tr("16 KHz"), tr("32 KHz"), tr("Opus (48 kHz)")};
    for (int band = 0; band < 4; ++band) {
        QRadioButton*& button = m_bands[static_cast<std::size_t>(band)];
        button = new QRadioButton(bandTexts[static_cast<std::size_t>(band)], group);
        bandGroup->addButton(button, band);
        bands->addWidget(button);
        // A radio button emits clicked for the user's action but not for setChecked, so Fill can
        // check a button without running this handler.
        connect(button, &QRadioButton::clicked, this, [this, band] {
            m_values.bandMode = band;
            ShowCodecRows();
            ShowFigures();
        });
    }
    bands->addStretch(1);
    grid->addLayout(bands, kBandRow, 1);

    grid->addWidget(new QLabel(tr("Encoder quality"), group), kQualityRow, 0);
    m_quality = new QSlider(Qt::Horizontal, group);
    m_quality->setTickPosition(QSlider::TicksBelow);
    m_quality->setTickInterval(1);
    m_quality->setPageStep(1);
    grid->addWidget(m_quality, kQualityRow, 1);

    grid->addWidget(new QLabel(tr("Bitrate"), group), kBitrateRow, 0);
    auto* bitrateRow = new QHBoxLayout;
    m_bitrate = new QSlider(Qt::Horizontal, group);
    // The slider counts kbit/s while the values hold bit/s, hence the factor of 1000 wherever the
    // two meet.
    m_bitrate->setRange(kOpusMinBitrate / 1000, kOpusMaxBitrate / 1000);
    m_bitrate->setTickPosition(QSlider::TicksBelow);
    m_bitrate->setTickInterval(16);
    m_bitrate->setPageStep(8);
    m_bitrateText = new QLabel(group);
    bitrateRow->addWidget(m_bitrate, 1);
    bitrateRow->addWidget(m_bitrateText);
    grid->addLayout(bitrateRow, kBitrateRow, 1);

    grid->addWidget(new QLabel(tr("Frame duration"), group), kFrameRow, 0);
    auto* frames = new QHBoxLayout;
    auto* frameGroup = new QButtonGroup(this);
    for (std::size_t i = 0; i < m_frames.size(); ++i) {
        // The 10 ms button must stay at index 0, where FrameButton looks for it.
        const int frameMs = i == 0 ? 10 : 20;
        m_frames[i] = new QRadioButton(tr("%1 ms").arg(frameMs), group);
        frameGroup->addButton(m_frames[i], frameMs);
        frames->addWidget(m_frames[i]);
        connect(m_frames[i], &QRadioButton::clicked, this, [this, frameMs] {
            m_values.opusFrameMs = frameMs;
            ShowFigures();
        });
    }
    frames->addStretch(1);
    grid->addLayout(frames, kFrameRow, 1);

    m_music = new QCheckBox(tr("Music (no voice processing)"), group);
    grid->addWidget(m_music, kMusicRow, 1);
    // Unlike clicked, toggled is also emitted for setChecked, which is why Fill blocks the signals
    // of this box.
    connect(m_music, &QCheckBox::toggled, this, [this](bool on) { m_values.music = on; });

    grid->addWidget(new QLabel(tr("Throughput required pr. user"), group), kThroughputRow, 0);
    m_throughput = new QLabel(group);
    grid->addWidget(m_throughput, kThroughputRow, 1);
    grid->addWidget(new QLabel(tr("Delay before sending packet"), group), kDelayRow, 0);
    m_delay = new QLabel(group);
    grid->addWidget(m_delay, kDelayRow, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(group);
    layout->addStretch(1);

    // The figures follow the slider while it is dragged.
    connect(m_quality, &QSlider::valueChanged, this, [this](int position) {
        // Moves made while the page is not filled are not taken as a choice, and an unchanged
        // position needs no new figures.
        if (IsFilled() && position != m_values.quality) {
            m_values.quality = position;
            ShowFigures();
        }
    });
    connect(m_bitrate, &QSlider::valueChanged, this, [this](int kbits) {
        if (IsFilled() && kbits * 1000 != m_values.opusBitrate) {
            m_values.opusBitrate = kbits * 1000;
            ShowFigures();
        }
    });
}

void CVoiceQualityPage::Fill()
{
    const QSignalBlocker quiet(m_quality); // the range and the position are not the user's choice
    const QSignalBlocker quietBitrate(m_bitrate);
    const QSignalBlocker quietMusic(m_music);
    // The range is set before the value, since a slider clamps its value to the range it has at
    // that moment.
    m_quality->setRange(setting::kQuality.min, setting::kQuality.max);
    // The controls are disabled but still filled below, so the current choice and its figures
    // remain readable during a connection.
    if (m_values.connected) {
        for (QWidget* field :
             std::initializer_list<QWidget*>{m_quality, m_bitrate, m_music, m_frames[0], m_frames[1]}) {
            field->setEnabled(false);
        }
        for (QRadioButton* button : m_bands) {
            button->setEnabled(false);
        }
    }
    // Bounded before use, because the band mode is an index into m_bands further down.
    m_values.bandMode = setting::kBandMode.Bounded(m_values.bandMode);
    m_values.quality = setting::kQuality.Bounded(m_values.quality);
    m_values.opusBitrate = setting::kOpusBitrate.Bounded(m_values.opusBitrate);
    // Any duration other than 10 becomes 20, so one of the two buttons always matches the stored
    // value.
    m_values.opusFrameMs = m_values.opusFrameMs == 10 ? 10 : 20;
    m_quality->setValue(m_values.quality);
    m_bitrate->setValue(m_values.opusBitrate / 1000);
    // A stored 64500 puts the slider at 64 and becomes 64000 here, so the value, the slider and
    // the figures agree.
    m_values.opusBitrate = m_bitrate->value() * 1000; // whole kbit/s, as the slider holds it
    FrameButton(m_values.opusFrameMs)->setChecked(true);
    m_music->setChecked(m_values.music);
    m_bands[static_cast<std::size_t>(m_values.bandMode)]->setChecked(true);
    // Both calls read m_values, so they come after all the bounding above.
    ShowCodecRows();
    ShowFigures();
}

bool CVoiceQualityPage::Read(std::string&, QWidget*&)
{
    // The other choices were stored by their handlers as they were made. Nothing on the page can
    // be refused, so the message and the field stay untouched.
    m_values.quality = m_quality->value();
    return true;
}

// Hides or shows each widget in a grid row. A layout has no visibility of its own, so for a cell
// that holds one, the widgets directly inside it are switched instead; stretches have no widget
// and are passed over.
void CVoiceQualityPage::SetRowVisible(int row, bool visible)
{
    for (int column = 0; column < m_grid->columnCount(); ++column) {
        QLayoutItem* item = m_grid->itemAtPosition(row, column);
        // A cell may be empty, as the first column of the music row is.
        if (item == nullptr) {
            continue;
        }
        if (QWidget* widget = item->widget()) {
            widget->setVisible(visible);
        } else if (QLayout* inner = item->layout()) {
            for (int i = 0; i < inner->count(); ++i) {
                if (QWidget* part = inner->itemAt(i)->widget()) {
                    part->setVisible(visible);
                }
            }
        }
    }
}

void CVoiceQualityPage::ShowCodecRows()
{
    const bool opus = m_values.bandMode == BAND_OPUS;
    SetRowVisible(kQualityRow, !opus);
    for (const int row : {kBitrateRow, kFrameRow, kMusicRow}) {
        SetRowVisible(row, opus);
    }
}

void CVoiceQualityPage::ShowFigures()
{
    // Set for every band mode, so the text is already right when the bitrate row appears.
    m_bitrateText->setText(tr("%1 kbit/s").arg(m_values.opusBitrate / 1000));
    const VoiceQualityFigures figures = m_values.bandMode == BAND_OPUS
                                            ? ComputeOpusFigures(m_values.opusBitrate, m_values.opusFrameMs)
                                            : ComputeVoiceQualityFigures(m_values.bandMode, m_values.quality);
    m_throughput->setText(QString::asprintf("%d bytes/sec.", figures.bytesPerSecond));
    m_delay->setText(QString::asprintf("%d msec.", figures.delayMs));
}

} // namespace parlavox
