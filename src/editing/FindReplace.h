#pragma once
// The editor's find and replace: its two dialogs, the last search, and the
// search step with the Find Next, Replace and Replace All buttons.

#include "editing/SearchDialog.h"

#include <QObject>
#include <QPointer>

class RichEdit;

class FindReplace : public QObject {
    Q_OBJECT
public:
    explicit FindReplace(RichEdit &edit);
    ~FindReplace() override;

    // Opens the find dialog (made on first use) with the proposed search
    // text; an empty proposal keeps the text the dialog has.
    void openFind(const QString &proposedText);
    // The same for the replace dialog; a non-empty proposed replacement
    // becomes its replacement text.
    void openReplace(const QString &proposedText, const QString &proposedReplacement);

    // Repeats the last search with its dialog's text and options, without
    // moving that dialog and with the not-found report. False when there is
    // no last search, its text is empty, or nothing was found.
    bool findNext();

    // One search step with the dialog's text and options; true on a match,
    // which becomes the selection.
    bool searchStep(SearchDialog &dialog, bool moveDialog, bool reportFailure);
    // The dialog buttons.
    void replace(SearchDialog &dialog);
    void replaceAll(SearchDialog &dialog);

    SearchDialog *findDialog() const { return m_find; }
    SearchDialog *replaceDialog() const { return m_replace; }
    SearchDialog *lastSearch() const { return m_last; }

Q_SIGNALS:
    // A reporting search found nothing, or Replace All replaced nothing.
    void textNotFound(const QString &searchText);

private:
    SearchDialog *dialog(SearchDialog::Kind kind);
    void moveOff(SearchDialog &dialog, TextPosition start, TextPosition length);
    void pressed(SearchDialog &dialog, SearchDialog::Button button);

    RichEdit &m_edit;
    QPointer<SearchDialog> m_find;
    QPointer<SearchDialog> m_replace;
    QPointer<SearchDialog> m_last;
};
