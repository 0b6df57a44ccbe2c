/*
 * Declares the preferences page that edits a HostingValues object held elsewhere. The accessors
 * hand out the page's own controls, which exist from construction on but show the stored settings
 * only once the base class has called Fill.
 */
#pragma once

#include "gui/prefs/PreferencesPage.h"
#include "gui/prefs/PreferencesValues.h"

class QCheckBox;
class QLineEdit;

namespace parlavox {

// "Hosting": the hosted server's name, password and ports, hosting on start-up, the router
// port mapping and whether the server takes only encrypted clients.
class CHostingPage final : public CPreferencesPage {
public:
    explicit CHostingPage(HostingValues& values, QWidget* parent = nullptr);

    QLineEdit* ServerNameEdit() const { return m_serverName; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QLineEdit* HostPortEdit() const { return m_hostPort; }
    QLineEdit* SoundPortEdit() const { return m_soundPort; }
    QCheckBox* HostOnStartupBox() const { return m_hostOnStartup; }
    QCheckBox* MapPortsBox() const { return m_mapPorts; }
    QCheckBox* RequireEncryptionBox() const { return m_requireEncryption; }
    QCheckBox* HideAddressesBox() const { return m_hideAddresses; }

protected:
    void Fill() override;
    // False when a port is refused, with message and field set; a host port that passed before the
    // sound port failed is already stored.
    bool Read(std::string& message, QWidget*& field) override;

private:
    // Held by reference and written by Read, so it must outlive the page.
    HostingValues& m_values;
    QLineEdit* m_serverName = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_hostPort = nullptr;
    QLineEdit* m_soundPort = nullptr;
    QCheckBox* m_hostOnStartup = nullptr;
    QCheckBox* m_mapPorts = nullptr;
    QCheckBox* m_requireEncryption = nullptr;
    QCheckBox* m_hideAddresses = nullptr;
};

} // namespace parlavox
