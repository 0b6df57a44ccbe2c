// The router port mapping in the main window's status bar: "Reachable at 203.0.113.7:10300", or
// why not, beside the statistics. A narrow window shows the start of the text with "..."; the
// tool tip holds the whole of it and each port's result.

#include <QLabel>
#include <QResizeEvent>
#include <QStatusBar>

#include "app/MainDlg.h"

namespace parlavox {

namespace {

// A label that asks for the room of its whole text but makes do with less, cutting the text
// with "..." instead of clipping it.
class CElidingLabel final : public QLabel {
public:
    explicit CElidingLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    void SetFullText(const QString& text)
    {
        m_fullText = text;
        updateGeometry();
        Elide();
    }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(m_fullText) + 2 * margin() + 4, QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    void Elide() { setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, contentsRect().width())); }

    QString m_fullText;
};

} // namespace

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
