/*
 * Keeps one font choice between openings of the dialog and merges each returned choice into it
 * field by field. opening() records the face that accept() later compares with, and apply() leaves
 * that record alone, so a face applied first still counts as another face on OK.
 */
#include "dialogs/FontDialogState.h"

FontDialogState::FontDialogState()
{
    m_font.family = QStringLiteral("MS Sans Serif");
    m_font.pointSize = 8;
    m_openedFamily = m_font.family;
}

FontChoice FontDialogState::opening()
{
    FontChoice start = m_font;
    start.scriptChanged = false;
    start.colorChanged = false;
    m_openedFamily = start.family;
    return start;
}

void FontDialogState::apply(const FontChoice &choice)
{
    m_font.family = choice.family;
    m_font.pointSize = choice.pointSize;
    m_font.weight = choice.weight;
    m_font.italic = choice.italic;
    m_font.underline = choice.underline;
    m_font.strikeOut = choice.strikeOut;
    if (choice.scriptChanged)
        m_font.script = choice.script;
    // Taken without looking at colorChanged, unlike in accept(), so Apply stores the colour even
    // when the list was not touched.
    m_font.color = choice.color;
}

void FontDialogState::accept(const FontChoice &choice)
{
    const bool otherFace = choice.family != m_openedFamily;
    m_font.family = choice.family;
    m_font.pointSize = choice.pointSize;
    // Weights collapse to two values here: 500 is stored as 700, and 300 as 400. apply() keeps the
    // weight as given.
    m_font.weight = choice.weight > 400 ? 700 : 400;
    m_font.italic = choice.italic;
    m_font.underline = choice.underline;
    m_font.strikeOut = choice.strikeOut;
    if (choice.scriptChanged || otherFace)
        m_font.script = choice.script;
    if (choice.colorChanged)
        m_font.color = choice.color;
}

QFont fontOfChoice(const FontChoice &choice)
{
    QFont font(choice.family);
    font.setPointSizeF(choice.pointSize);
    font.setWeight(choice.weight > 400 ? QFont::Bold : QFont::Normal);
    font.setItalic(choice.italic);
    font.setUnderline(choice.underline);
    font.setStrikeOut(choice.strikeOut);
    return font;
}

QFont FontDialogState::editorFont() const
{
    return fontOfChoice(m_font);
}
