#pragma once

#include <QPalette>

namespace parlavox {

// Makes a text box one that can be selected and copied from but not changed, drawn on the
// window's background so that it does not look like a box to type in.
template <typename TextBox>
void MakeReadOnlyField(TextBox& box)
{
    box.setReadOnly(true);
    QPalette palette = box.palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    box.setPalette(palette);
}

} // namespace parlavox
