/*
 * Gives the pages two shared helpers: one lays out a label, edit and hint row, the other parses
 * and checks a port.
 */
#include "gui/prefs/PreferencesPage.h"

#include "gui/FieldChecks.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace parlavox {

void AddEditRow(QGridLayout& grid, QWidget& owner, int row, const QString& label, QLineEdit*& edit,
                const QString& hint)
{
    grid.addWidget(new QLabel(label, &owner), row, 0);
    edit = new QLineEdit(&owner);
    grid.addWidget(edit, row, 1);
    if (!hint.isEmpty()) {
        grid.addWidget(new QLabel(hint, &owner), row, 2);
    }
}

bool ReadPortEdit(QLineEdit* edit, int32_t minimum, int32_t& port, std::string& message, QWidget*& field)
{
    const std::optional<int32_t> value = ParsePortField(edit->text().toStdString(), minimum);
    if (!value.has_value()) {
        // The minimum also picks the message: 0 takes the local-port text, any other value the
        // general one. The caller's port is left unchanged.
        message = minimum == 0 ? kLocalPortRangeMessage : kPortRangeMessage;
        field = edit;
        return false;
    }
    port = *value;
    return true;
}

} // namespace parlavox
