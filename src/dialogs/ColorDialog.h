#pragma once
// The text and background colour dialogs: Qt's colour dialog opened at a
// dialog's own colour and 16 custom colours, with the part for defining
// custom colours folded away until the user asks for it.

#include "core/DialogChoices.h"

class QColorDialog;
class QWidget;

namespace ColorDialog {

// Runs the dialog modally; see Prompts::chooseColor.
bool run(QWidget *parent, ColorChoice &choice);

// Hides the part for defining custom colours behind a button that shows it.
void fold(QColorDialog *dialog);

// Whether that part is hidden.
bool isFolded(const QColorDialog *dialog);

} // namespace ColorDialog
