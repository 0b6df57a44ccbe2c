#pragma once

#include <QDialog>

#include "common/Notice.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace parlavox {

// The question before the connection goes on with a server whose key is not the one pinned
// for it, or that offers no encryption any more: the warning, both keys in fields that can be
// selected and copied (to compare them with the server's owner), and the two answers. Refuse is
// the default button, so Enter and Escape both refuse; Trust accepts the dialog.
class CServerKeyDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CServerKeyDlg(const ServerKeyQuestion& question, QWidget* parent = nullptr);

    QLineEdit* PinnedField() const { return m_pinned; }
    QLineEdit* OfferedField() const { return m_offered; } // null for a server without encryption
    QPushButton* RefuseButton() const { return m_refuse; }
    QPushButton* TrustButton() const { return m_trust; }

private:
    QLineEdit* m_pinned = nullptr;
    QLineEdit* m_offered = nullptr;
    QPushButton* m_refuse = nullptr;
    QPushButton* m_trust = nullptr;
};

} // namespace parlavox
