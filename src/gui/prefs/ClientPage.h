/*
 * Declares a preferences page that edits a ClientValues object held elsewhere. The base class
 * calls Fill once, at the latest when the page is first shown, and lets ReadBack reach Read only
 * after that.
 */
#pragma once

#include "gui/prefs/PreferencesPage.h"
#include "gui/prefs/PreferencesValues.h"

class QCheckBox;
class QLineEdit;

namespace parlavox {

// "Client": connecting on start-up, reconnecting, connecting only with encryption, and the
// static local ports (0: the system chooses).
class CClientPage final : public CPreferencesPage {
public:
    explicit CClientPage(ClientValues& values, QWidget* parent = nullptr);

    QCheckBox* AutoConnectBox() const { return m_autoConnect; }
    QCheckBox* ReconnectBox() const { return m_reconnect; }
    QCheckBox* EncryptedOnlyBox() const { return m_encryptedOnly; }
    QCheckBox* VoiceThroughServerBox() const { return m_voiceThroughServer; }
    QLineEdit* PortEdit() const { return m_port; }
    QLineEdit* SoundPortEdit() const { return m_soundPort; }

protected:
    void Fill() override;
    bool Read(std::string& message, QWidget*& field) override;

private:
    // Read writes straight into this object, so it must outlive the page.
    ClientValues& m_values;
    QCheckBox* m_autoConnect = nullptr;
    QCheckBox* m_reconnect = nullptr;
    QCheckBox* m_encryptedOnly = nullptr;
    QCheckBox* m_voiceThroughServer = nullptr;
    // Created by AddEditRow in the constructor and, like the check boxes, owned by its Qt parent.
    QLineEdit* m_port = nullptr;
    QLineEdit* m_soundPort = nullptr;
};

} // namespace parlavox
