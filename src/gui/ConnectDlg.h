#pragma once

#include <QDialog>

#include <vector>

#include "settings/HostEntry.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace parlavox {

class IPrompt;

// "Connect to host": an address (typed, or one of the latest hosts from the list), an optional
// password and, behind "&More", the host port and the host sound port.
//
// The list shows each host's address with ":port" when its host port is not the default, and
// an address typed as "name:port" takes that host port. Picking a host from the list fills its
// password and ports; typing in the address box empties the password and offers the default
// ports (or the typed one), so a typed address never goes out with another host's password.
// OK refuses an empty address and ports outside 1 to 65535, with a message, and keeps the
// dialog open.
//
// Thread contract: the user-interface thread only.
class CConnectDlg : public QDialog {
    Q_OBJECT
public:
    // `hosts`: the latest hosts, most recent first. `port` and `soundPort` are shown when the
    // list is empty. `prompt` tells the user why OK was refused.
    CConnectDlg(std::vector<HostEntry> hosts, int port, int soundPort, IPrompt& prompt, QWidget* parent = nullptr);

    // The entry as accepted by OK (its name is empty).
    const HostEntry& GetEntry() const { return m_entry; }

    // The controls, for the window's tests.
    QComboBox* GetAddressBox() const { return m_address; }
    QLineEdit* GetPasswordEdit() const { return m_password; }
    QLineEdit* GetPortEdit() const { return m_port; }
    QLineEdit* GetSoundPortEdit() const { return m_soundPort; }
    QPushButton* GetMoreButton() const { return m_more; }
    bool ArePortsShown() const;

public slots:
    void accept() override;
    // "&More": shows the port rows for the rest of the dialog's life.
    void ShowPorts();

private:
    void OnHostChosen(int index);
    void OnAddressTyped();
    // The port in `edit` when it is a whole number from 1 to 65535; otherwise tells the user,
    // shows the ports, focuses the field and returns 0.
    int ReadPort(QLineEdit* edit);

    std::vector<HostEntry> m_hosts;
    IPrompt& m_prompt;
    HostEntry m_entry;

    QComboBox* m_address = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_more = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_soundPort = nullptr;
    std::vector<QWidget*> m_portRows;
};

} // namespace parlavox
