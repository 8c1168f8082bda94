#pragma once
// The font dialog's own font. It is never filled from the editor: it starts
// at "MS Sans Serif", 8 pt, and carries whatever Apply or OK left in it from
// one opening to the next.

#include "core/DialogChoices.h"

#include <QFont>

// The face, size and style of a choice as a QFont: bold when the weight is
// above 400, italic, underline and strike-out as chosen.
QFont fontOfChoice(const FontChoice &choice);

class FontDialogState {
public:
    FontDialogState();

    // What the dialog opens at (the change marks cleared); OK compares the
    // chosen face with the one returned here.
    FontChoice opening();

    // Apply: face, size and style of the current choice, the script only
    // when the user changed it, and the colour selected in the colour list.
    void apply(const FontChoice &choice);

    // OK: face and size; bold when the weight is above 400, italic,
    // underline and strike-out; the script when the user changed it or chose
    // another face than the one the dialog opened at; the colour when the
    // user changed the colour list.
    void accept(const FontChoice &choice);

    const FontChoice &font() const { return m_font; }

    // The editor's default character format from the dialog's own font:
    // its font, and its text colour (invalid: automatic).
    QFont editorFont() const;
    QColor textColor() const { return m_font.color; }

private:
    FontChoice m_font;
    QString m_openedFamily;
};
