#pragma once
// The print dialogs print the whole text, always: Qt's dialog offers a page
// range ("Pages from", "Pages"), the selection, the current page and a page
// set (odd or even pages) whatever its options say, so these choices are
// disabled here, and kept disabled when the dialog updates them (on showing,
// or when another printer is chosen). "Print all" stays chosen.

class QPrintDialog;

namespace PrintDialogChoices {

void wholeTextOnly(QPrintDialog &dialog);

} // namespace PrintDialogChoices
