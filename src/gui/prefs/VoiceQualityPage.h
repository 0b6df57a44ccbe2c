#pragma once

#include "gui/prefs/PreferencesPage.h"
#include "gui/prefs/PreferencesValues.h"

#include <array>

class QCheckBox;
class QGridLayout;
class QLabel;
class QRadioButton;
class QSlider;
class QWidget;

namespace parlavox {

// What a band mode and encoder quality cost: the network throughput one user needs (whole
// packets per second times the 150 bytes of each sound datagram) and how long one packet's
// sound takes to record. Both 0 for a band mode the codec does not have.
struct VoiceQualityFigures {
    int bytesPerSecond = 0;
    int delayMs = 0;
};
VoiceQualityFigures ComputeVoiceQualityFigures(int bandMode, int quality);
// The same for the Opus band mode: the bitrate's bytes and a 12-byte datagram header per frame,
// and one frame's duration.
VoiceQualityFigures ComputeOpusFigures(int bitrate, int frameMs);

// "Voice quality": the recorder frequency (band mode) and the encoder quality, with their
// figures; for the Opus band mode the bitrate, the frame duration and the music mode in place
// of the quality. The choice cannot be changed while a connection exists.
class CVoiceQualityPage final : public CPreferencesPage {
public:
    explicit CVoiceQualityPage(VoiceQualityValues& values, QWidget* parent = nullptr);

    QRadioButton* BandButton(int bandMode) const { return m_bands[static_cast<std::size_t>(bandMode)]; }
    QSlider* QualitySlider() const { return m_quality; }
    QSlider* BitrateSlider() const { return m_bitrate; }
    QLabel* BitrateLabel() const { return m_bitrateText; }
    QRadioButton* FrameButton(int frameMs) const { return frameMs == 10 ? m_frames[0] : m_frames[1]; }
    QCheckBox* MusicBox() const { return m_music; }
    QLabel* ThroughputLabel() const { return m_throughput; }
    QLabel* DelayLabel() const { return m_delay; }

protected:
    void Fill() override;
    bool Read(std::string& message, QWidget*& field) override;

private:
    void ShowFigures();
    // The rows of the chosen codec shown, the other's hidden.
    void ShowCodecRows();
    void SetRowVisible(int row, bool visible);

    VoiceQualityValues& m_values;
    std::array<QRadioButton*, 4> m_bands{};
    QSlider* m_quality = nullptr;
    QSlider* m_bitrate = nullptr; // kbit/s
    QLabel* m_bitrateText = nullptr;
    std::array<QRadioButton*, 2> m_frames{}; // 10, 20 ms
    QCheckBox* m_music = nullptr;
    QGridLayout* m_grid = nullptr;
    QLabel* m_throughput = nullptr;
    QLabel* m_delay = nullptr;
};

} // namespace parlavox
