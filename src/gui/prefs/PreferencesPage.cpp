#include "gui/prefs/PreferencesPage.h"

#include "gui/FieldChecks.h"

#include <QLineEdit>

namespace parlavox {

bool ReadPortEdit(QLineEdit* edit, int32_t minimum, int32_t& port, std::string& message, QWidget*& field)
{
    const std::optional<int32_t> value = ParsePortField(edit->text().toStdString(), minimum);
    if (!value.has_value()) {
        message = minimum == 0 ? kLocalPortRangeMessage : kPortRangeMessage;
        field = edit;
        return false;
    }
    port = *value;
    return true;
}

} // namespace parlavox
