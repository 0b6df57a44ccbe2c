// The router port mapping in the main window's status bar: "Reachable at 203.0.113.7:10300", or
// why not, beside the statistics; its tool tip names each port's result.

#include <QLabel>
#include <QStatusBar>

#include "app/MainDlg.h"

namespace parlavox {

void CMainDlg::ShowPortMapStatus(const PortMapReport& report)
{
    if (m_portMapPane == nullptr) {
        m_portMapPane = new QLabel(this);
        m_portMapPane->setObjectName(QStringLiteral("portMapPane"));
        statusBar()->addPermanentWidget(m_portMapPane);
    }
    // The router's reason and address are plain text, never markup.
    m_portMapPane->setTextFormat(Qt::PlainText);
    m_portMapPane->setText(QString::fromStdString(report.StatusText()));
    m_portMapPane->setToolTip(QString::fromStdString(report.LogLine()));
}

} // namespace parlavox
