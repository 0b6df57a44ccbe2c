#pragma once

#include "gui/HostManagerModel.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;

namespace parlavox {

class CSettingsFile;
class IPrompt;

// Edits the host manager's named entries (kept in the settings file at once) and connects to
// the entry shown.
class CHostManagerDlg final : public QDialog {
    Q_OBJECT
public:
    CHostManagerDlg(CSettingsFile& settings, IPrompt& prompt, QWidget* parent = nullptr);

    // The host to connect to; valid after the dialog ended with "Connec&t".
    const HostEntry& GetHost() const { return m_host; }

    QListWidget* List() const { return m_list; }
    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* AddressEdit() const { return m_address; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QLineEdit* PortEdit() const { return m_port; }
    QLineEdit* SoundPortEdit() const { return m_soundport; }
    QLineEdit* FingerprintEdit() const { return m_fingerprint; }
    QPushButton* DeleteButton() const { return m_delete; }
    QPushButton* AddUpdateButton() const { return m_addUpdate; }
    QPushButton* NewButton() const { return m_new; }
    QPushButton* ConnectButton() const { return m_connect; }

public slots:
    void accept() override;

private:
    void OnSelectionChanged();
    void OnNew();
    void OnAddUpdate();
    void OnDelete();
    // Copies the fields between the model and the edits.
    void ShowModel();
    void ReadFields();

    IPrompt& m_prompt;
    CHostManagerModel m_model;
    HostEntry m_host;
    bool m_showing = false; // the list is being refilled: its signals are not the user's
    QListWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_soundport = nullptr;
    QLineEdit* m_fingerprint = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_addUpdate = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace parlavox
