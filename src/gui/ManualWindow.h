#pragma once

#include <QDialog>

#include <filesystem>

class QTextBrowser;

namespace parlavox {

// The manual in a window of the program's own, for a desktop where no program opens it: the
// same HTML file in a text browser. Links within the manual are followed in it; links to the
// web go to the desktop's browser, if any. Its title is the manual's own.
//
// Thread contract: the user-interface thread.
class CManualWindow final : public QDialog {
    Q_OBJECT
public:
    explicit CManualWindow(const std::filesystem::path& manual, QWidget* parent = nullptr);

    QTextBrowser* Browser() const { return m_browser; }

private:
    QTextBrowser* m_browser = nullptr;
};

} // namespace parlavox
