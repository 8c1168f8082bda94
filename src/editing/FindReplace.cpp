/*
 * Keeps up to two search dialogs for one editor and turns their buttons into searches and edits. A
 * press arrives in pressed with the dialog it came from, and the text and options are read from
 * that dialog at each step. The place reached is not stored here: a search starts from the
 * editor's selection and leaves its match selected. The dialog last used with a non-empty text is
 * remembered, which is what findNext repeats.
 */
#include "editing/FindReplace.h"

#include "editing/RichEdit.h"

FindReplace::FindReplace(RichEdit &edit) : QObject(&edit), m_edit(edit) {}

FindReplace::~FindReplace()
{
    // The dialogs have the editor's window as parent, which may have destroyed them already; the
    // QPointer is then null and delete does nothing.
    delete m_find.data();
    delete m_replace.data();
}

SearchDialog *FindReplace::dialog(SearchDialog::Kind kind)
{
    const bool find = kind == SearchDialog::Kind::Find;
    // A reference, so that a new dialog lands in the member itself. A dialog destroyed elsewhere
    // reads as null here and is made again.
    QPointer<SearchDialog> &slot = find ? m_find : m_replace;
    if (!slot) {
        slot = new SearchDialog(kind, m_edit.window());
        slot->setWindowFlag(Qt::Dialog);
        // A search text typed in one dialog carries over to the other when
        // the other is first opened.
        if (SearchDialog *other = find ? m_replace : m_find)
            slot->setFindText(other->findText());
        SearchDialog *d = slot;
        // The raw pointer stays good inside the lambda, since the connection goes away with the
        // dialog that sends the signal.
        connect(d, &SearchDialog::buttonPressed, this, [this, d](SearchDialog::Button button) { pressed(*d, button); });
    }
    return slot;
}

void FindReplace::openFind(const QString &proposedText)
{
    SearchDialog *d = dialog(SearchDialog::Kind::Find);
    if (!proposedText.isEmpty())
        d->setFindText(proposedText);
    d->present();
}

void FindReplace::openReplace(const QString &proposedText, const QString &proposedReplacement)
{
    SearchDialog *d = dialog(SearchDialog::Kind::Replace);
    if (!proposedText.isEmpty())
        d->setFindText(proposedText);
    if (!proposedReplacement.isEmpty())
        d->setReplaceText(proposedReplacement);
    d->present();
}

void FindReplace::pressed(SearchDialog &dialog, SearchDialog::Button button)
{
    switch (button) {
    case SearchDialog::Button::FindNext:
        searchStep(dialog, true, true);
        break;
    case SearchDialog::Button::Replace:
        replace(dialog);
        break;
    case SearchDialog::Button::ReplaceAll:
        replaceAll(dialog);
        break;
    }
}

bool FindReplace::searchStep(SearchDialog &dialog, bool moveDialog, bool reportFailure)
{
    const QString text = dialog.findText();
    const TextSearch::Options options = dialog.options();
    if (!text.isEmpty())
        m_last = &dialog;
    // A step down starts behind the selection, so it goes on after the match the last step
    // selected: with 3 characters selected at 4 it starts at 7, while a step up starts at 4.
    const TextPosition from = options.down ? m_edit.selStart() + m_edit.selLength() : m_edit.selStart();
    const std::unique_ptr<TextSearch::Reader> reader = TextSearch::documentReader(m_edit.model());
    const std::optional<TextSearch::Match> match = TextSearch::find(*reader, text, from, options);
    if (!match) {
        if (reportFailure)
            Q_EMIT textNotFound(text);
        return false;
    }
    m_edit.setSelection(match->start, match->length);
    if (moveDialog)
        moveOff(dialog, match->start, match->length);
    return true;
}

bool FindReplace::findNext()
{
    if (!m_last || m_last->findText().isEmpty())
        return false;
    return searchStep(*m_last, false, true);
}

void FindReplace::replace(SearchDialog &dialog)
{
    // Only a selection that matches the search is replaced. Otherwise the press just looks for the
    // next match, so a first press can select it and a second replace it.
    if (TextSearch::isCurrentMatch(m_edit.selText(), dialog.findText(), dialog.options()))
        m_edit.setSelText(dialog.replaceText());
    searchStep(dialog, true, true);
}

void FindReplace::replaceAll(SearchDialog &dialog)
{
    const QString text = dialog.findText();
    const QString replacement = dialog.replaceText();
    TextSearch::Options options = dialog.options();
    // Matches are collected going down whichever direction is set; options is a copy, so the
    // dialog keeps its own.
    options.down = true;
    if (!text.isEmpty())
        m_last = &dialog;
    // A read-only document is not changed, and nothing is reported.
    if (m_edit.readOnly())
        return;
    // What the repeated search step would replace, found in one pass over
    // the text; then each replacement is made as its own step in the undo
    // history, with the notifications off during the run.
    std::vector<TextSearch::Match> matches;
    {
        const Document &doc = m_edit.model();
        const QString all = doc.text(0, doc.length());
        matches =
            TextSearch::replaceAllMatches(all, text, replacement, m_edit.selStart() + m_edit.selLength(), options);
    }
    const qsizetype replaced = qsizetype(matches.size());
    if (replaced > 0) {
        std::vector<RichEdit::Range> ranges;
        ranges.reserve(matches.size());
        for (const TextSearch::Match &m : matches)
            ranges.push_back({m.start, m.length});
        m_edit.replaceEach(ranges, replacement);
    }
    if (replaced == 0) {
        Q_EMIT textNotFound(text);
        return;
    }
    moveOff(dialog, m_edit.caretPosition(), 0);
    m_edit.notifyChanged();
    m_edit.notifySelectionChanged();
}

void FindReplace::moveOff(SearchDialog &dialog, TextPosition start, TextPosition length)
{
    if (!dialog.isVisible())
        return;
    const QRect first = m_edit.characterScreenRect(start);
    const QRect next = m_edit.characterScreenRect(start + length);
    // The second place is 20 pixels below the top of the character after the match. Replace All
    // passes length 0, so both places then come from the same character.
    dialog.moveOff(first, QPoint(next.left(), next.top() + 20));
}
