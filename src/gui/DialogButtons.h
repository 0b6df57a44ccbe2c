#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QString>

#include <initializer_list>

namespace parlavox {

// A row of buttons in the order given, pushed to the right, the first `isDefault` one being
// the dialog's default. Qt's button box would reorder them after the desktop's habits; the
// dialogs keep theirs.
struct DialogButton {
    QPushButton** button;
    QString text;
    bool isDefault = false;
};

inline QHBoxLayout* MakeButtonRow(QWidget* parent, std::initializer_list<DialogButton> buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (const DialogButton& b : buttons) {
        *b.button = new QPushButton(b.text, parent);
        (*b.button)->setDefault(b.isDefault);
        (*b.button)->setAutoDefault(b.isDefault);
        row->addWidget(*b.button);
    }
    return row;
}

// The two orders the dialogs keep for OK and Cancel.
enum class ButtonOrder { OkFirst, CancelFirst };

// Below `layout`, OK (the default, which accepts the dialog) and Cancel (which rejects it).
inline void AddOkCancelRow(QDialog* dialog, QBoxLayout* layout, ButtonOrder order, QPushButton*& ok,
                           QPushButton*& cancel)
{
    const QString okText = QDialog::tr("OK");
    const QString cancelText = QDialog::tr("Cancel");
    layout->addLayout(order == ButtonOrder::OkFirst
                          ? MakeButtonRow(dialog, {{&ok, okText, true}, {&cancel, cancelText}})
                          : MakeButtonRow(dialog, {{&cancel, cancelText}, {&ok, okText, true}}));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

// Below `layout`, the dialog's one button: OK, which accepts it.
inline QPushButton* AddOkRow(QDialog* dialog, QBoxLayout* layout)
{
    QPushButton* ok = nullptr;
    layout->addLayout(MakeButtonRow(dialog, {{&ok, QDialog::tr("OK"), true}}));
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    return ok;
}

} // namespace parlavox
