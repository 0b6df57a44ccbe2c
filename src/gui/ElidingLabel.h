#pragma once

#include <QLabel>
#include <QResizeEvent>

namespace parlavox {

// A label that asks for the room of its whole text but makes do with less, cutting the text
// with "..." instead of clipping it. The text is plain, never markup.
// Thread contract: the user-interface thread only.
class CElidingLabel final : public QLabel {
public:
    explicit CElidingLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    void SetFullText(const QString& text)
    {
        m_fullText = text;
        updateGeometry();
        Elide();
    }
    const QString& GetFullText() const { return m_fullText; }
    QSize sizeHint() const override
    {
        return {m_fullText.isEmpty() ? 0 : fontMetrics().horizontalAdvance(m_fullText) + 2 * margin() + 4,
                QLabel::sizeHint().height()};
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

} // namespace parlavox
