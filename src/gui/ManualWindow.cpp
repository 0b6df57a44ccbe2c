/*
 * Builds a dialog around a text browser and a Close button, loads the local manual file into it
 * and takes over the document's title.
 */
#include "gui/ManualWindow.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/QtText.h"

namespace parlavox {

CManualWindow::CManualWindow(const std::filesystem::path& manual, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("manualWindow"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    m_browser = new QTextBrowser(this);
    m_browser->setOpenLinks(true);
    m_browser->setOpenExternalLinks(true);
    layout->addWidget(m_browser, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    m_browser->setSource(QUrl::fromLocalFile(ToQt(manual.string())));
    // setSource loads the file before it returns, so the title can be read here; a manual without
    // a title leaves the window with "Manual".
    const QString title = m_browser->documentTitle();
    setWindowTitle(title.isEmpty() ? tr("Manual") : title);
    resize(640, 560);
}

} // namespace parlavox
