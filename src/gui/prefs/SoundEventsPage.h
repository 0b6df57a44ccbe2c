#pragma once

#include "gui/prefs/PreferencesPage.h"
#include "gui/prefs/PreferencesValues.h"

#include <QString>

#include <array>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace parlavox {

// Asks the user for an existing sound file; empty when cancelled.
using SoundFileChooser = std::function<QString(QWidget* parent)>;

// The file-open dialog of the Events page: wave files or all files, the file must exist.
QString ChooseSoundFile(QWidget* parent);

// "Events": the sound file of each event, typed or browsed for; empty means silence.
class CSoundEventsPage final : public CPreferencesPage {
public:
    static constexpr int kRowCount = 6;

    CSoundEventsPage(EventValues& values, SoundFileChooser chooser = ChooseSoundFile,
                     QWidget* parent = nullptr);

    // Rows in the page's order: new user, user removed, server lost, new message, hotkey pressed,
    // channel message.
    QLineEdit* Edit(int row) const { return m_rows[static_cast<std::size_t>(row)].edit; }
    QPushButton* BrowseButton(int row) const { return m_rows[static_cast<std::size_t>(row)].browse; }

protected:
    void Fill() override;
    bool Read(std::string& message, QWidget*& field) override;

private:
    struct Row {
        std::string EventValues::*value = nullptr;
        QLineEdit* edit = nullptr;
        QPushButton* browse = nullptr;
    };
    // The chosen file's full path goes into the row; the process's current directory (where
    // the settings and the manual are looked for) is the same afterwards.
    void Browse(Row& row);

    EventValues& m_values;
    SoundFileChooser m_chooser;
    std::array<Row, kRowCount> m_rows;
};

} // namespace parlavox
