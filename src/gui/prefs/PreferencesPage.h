#pragma once

#include <QWidget>

#include <string>

class QGridLayout;
class QLineEdit;

namespace parlavox {

// A page of the Preferences sheet. It holds a reference to its own values: they go into the
// controls once, when the page is first shown, and come out of them (with the checks) when the
// page is left or the sheet is closed with OK. A page never shown hands its values back as
// given.
//
// Thread contract: the user-interface thread only.
class CPreferencesPage : public QWidget {
public:
    explicit CPreferencesPage(QWidget* parent = nullptr) : QWidget(parent) {}

    bool IsFilled() const { return m_filled; }
    void EnsureFilled()
    {
        if (!m_filled) {
            m_filled = true;
            Fill();
        }
    }
    // Reads the controls into the values; false with the message and the field to focus when
    // a check fails (the values read so far are kept). Nothing is read from a page never filled.
    bool ReadBack(std::string& message, QWidget*& field)
    {
        return !m_filled || Read(message, field);
    }

protected:
    virtual void Fill() = 0;
    virtual bool Read(std::string& message, QWidget*& field) = 0;
    void showEvent(QShowEvent* event) override
    {
        EnsureFilled();
        QWidget::showEvent(event);
    }

private:
    bool m_filled = false;
};

// A row of `grid`: the label, a new line edit in `edit` and, when given, the hint after it; the
// widgets belong to `owner`.
void AddEditRow(QGridLayout& grid, QWidget& owner, int row, const QString& label, QLineEdit*& edit,
                const QString& hint);

// A port typed into `edit`, from `minimum` to 65535; otherwise the range's message and the edit.
bool ReadPortEdit(QLineEdit* edit, int32_t minimum, int32_t& port, std::string& message, QWidget*& field);

} // namespace parlavox
