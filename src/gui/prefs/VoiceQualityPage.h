#pragma once

#include "gui/prefs/PreferencesPage.h"
#include "gui/prefs/PreferencesValues.h"

#include <array>

class QLabel;
class QRadioButton;
class QSlider;

namespace parlavox {

// What a band mode and encoder quality cost: the network throughput one user needs (whole
// packets per second times the 150 bytes of each sound datagram) and how long one packet's
// sound takes to record. Both 0 for a band mode the codec does not have.
struct VoiceQualityFigures {
    int bytesPerSecond = 0;
    int delayMs = 0;
};
VoiceQualityFigures ComputeVoiceQualityFigures(int bandMode, int quality);

// "Voice quality": the recorder frequency (band mode) and the encoder quality, with their
// figures. Only shown while a connection exists.
class CVoiceQualityPage final : public CPreferencesPage {
public:
    explicit CVoiceQualityPage(VoiceQualityValues& values, QWidget* parent = nullptr);

    QRadioButton* BandButton(int bandMode) const { return m_bands[static_cast<std::size_t>(bandMode)]; }
    QSlider* QualitySlider() const { return m_quality; }
    QLabel* ThroughputLabel() const { return m_throughput; }
    QLabel* DelayLabel() const { return m_delay; }

protected:
    void Fill() override;
    bool Read(std::string& message, QWidget*& field) override;

private:
    void ShowFigures();

    VoiceQualityValues& m_values;
    std::array<QRadioButton*, 3> m_bands{};
    QSlider* m_quality = nullptr;
    QLabel* m_throughput = nullptr;
    QLabel* m_delay = nullptr;
};

} // namespace parlavox
