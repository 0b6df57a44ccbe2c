// The router port mapping in the main window's status bar: "Reachable at 203.0.113.7:10300", or
// why not, beside the statistics. A narrow window shows the start of the text with "..."; the
// tool tip holds the whole of it and each port's result.

#include <QStatusBar>

#include "app/MainDlg.h"
#include "gui/ElidingLabel.h"

namespace parlavox {

void CMainDlg::ShowPortMapStatus(const PortMapReport& report)
{
    if (m_portMapPane == nullptr) {
        auto* pane = new CElidingLabel(this);
        pane->setObjectName(QStringLiteral("portMapPane"));
        statusBar()->addPermanentWidget(pane);
        m_portMapPane = pane;
    }
    // The router's reason and address are shown as plain text, never as markup.
    m_portMapText = QString::fromStdString(report.StatusText());
    static_cast<CElidingLabel*>(m_portMapPane)->SetFullText(m_portMapText);
    m_portMapPane->setToolTip(QString::fromStdString(report.LogLine()));
}

} // namespace parlavox
