#pragma once
// The editor component: shows and edits one Document (the text, its modified
// flag and its form live there), with the change and selection-change
// notifications and the update bracket.
//
// A plain document is shown by PlainView, which lays out only the lines on
// screen and so stays fast on files of any size and lines of any length; a
// rich document (read from rich text, or a plain one given formatted
// content) by Qt's rich-text view. The rest of the program reaches the text
// only through this class or its Document.

#include "document/model/Document.h"
#include "editing/EditCommand.h"

#include <QColor>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>
#include <QFont>
#include <QWidget>

class DisplayLines;
class FindReplace;
class PlainView;
class QAbstractScrollArea;
class QMimeData;
class QTextCursor;
class QTextDocument;
class QTextEdit;

class RichEdit : public QWidget {
    Q_OBJECT
public:
    explicit RichEdit(QWidget *parent = nullptr);
    ~RichEdit() override;

    // --- content -----------------------------------------------------------
    // The whole text, paragraphs separated by '\n'.
    QString text() const { return m_model->text(); }
    bool isEmpty() const { return m_model->isEmpty(); }
    bool isRich() const { return m_richView != nullptr; }
    // The document this editor shows (owned by the editor).
    Document &model() { return *m_model; }
    const Document &model() const { return *m_model; }

    // Replaces the whole content by the program (no change notification,
    // modified flag untouched, fresh undo history, caret at the start).
    void setPlainText(const QString &text);

    // How the current document's plain text was read and is written back.
    const PlainText::Format &plainFormat() const { return m_model->plainFormat(); }
    void setPlainFormat(const PlainText::Format &format) { m_model->setPlainFormat(format); }
    // Whether the current document was read as rich text.
    bool readAsRich() const { return m_model->readAsRich(); }
    void setReadAsRich(bool rich) { m_model->setReadAsRich(rich); }

    // The editor's own clear: empty text, modified flag false.
    void clear();
    // The Clear command: the text emptied as one undo step, the modified flag
    // false, no change notification; the document keeps its form. Nothing
    // happens while the editor is read-only.
    void clearText();

    // --- the modified flag ---------------------------------------------------
    bool modified() const { return m_model->modified(); }
    void setModified(bool modified) { m_model->setModified(modified); }

    // --- update bracket ------------------------------------------------------
    // Opening stops redrawing; closing the outermost bracket redraws and raises
    // the change notification.
    void beginUpdate();
    void endUpdate();
    int updateDepth() const { return m_updateDepth; }

    // The text limit: Qt's document has none, so this only records the value.
    void setTextLimit(quint32 limit) { m_textLimit = limit; }
    quint32 textLimit() const { return m_textLimit; }

    // --- selection and caret -------------------------------------------------
    // In text positions (see document/TextPosition.h), clamped to the text.
    TextPosition selStart() const;
    TextPosition selLength() const;
    void setSelection(TextPosition start, TextPosition length);
    TextPosition caretPosition() const;
    TextPosition anchorPosition() const;
    void setCaret(TextPosition position, TextPosition anchor);
    QString selText() const;
    // Replaces the selection as one undo step of its own (text typed right
    // after it is another step); the caret ends after the new text. Nothing
    // happens while the editor is read-only.
    void setSelText(const QString &text);

    // Raise the notifications after edits made with them off (replaceEach),
    // as a user's edit would.
    void notifyChanged();
    void notifySelectionChanged();

    // A stretch of the text in text positions.
    struct Range {
        TextPosition start = 0;
        TextPosition length = 0;
    };
    // Replaces each range by `text`, each replacement its own undo step, with
    // the change and selection notifications off (raise them afterwards, as
    // with notifyChanged()). The ranges are ascending, do not overlap, and are
    // given in the positions of the text before any of them is replaced. The
    // caret ends after the last replacement.
    void replaceEach(const std::vector<Range> &ranges, const QString &text);

    // The editor's find and replace dialogs and its search.
    FindReplace &findReplace() { return *m_findReplace; }

    // Line and column of the caret as the status bar shows them, from 0:
    // the display line holding the selection's end, and the distance from the
    // start of the caret's display line to the selection's end.
    struct CaretPlace {
        qint64 line = 0;
        qint64 column = 0;
    };
    // Not known yet in a long document whose line counts are still being
    // completed: linesCounted() follows when they are.
    std::optional<CaretPlace> caretPlace() const;
    // Where the character at `position` stands, in the coordinates of the
    // area that shows the text.
    QRect characterRect(TextPosition position) const;
    // The same in screen coordinates.
    QRect characterScreenRect(TextPosition position) const;

    // --- editing operations ------------------------------------------------
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void deleteSelection();
    void selectAll();

    // --- options -------------------------------------------------------------
    bool wordWrap() const { return m_wordWrap; }
    void setWordWrap(bool on);
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool on);
    QFont font() const { return m_font; }
    void setEditorFont(const QFont &font);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    // The colour of text that has none of its own; invalid: automatic, the
    // desktop's window-text colour.
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color);

    // The widget that shows the text (for focus and tests).
    QWidget *view() const;

Q_SIGNALS:
    void changed();          // after every change of the text
    void selectionChanged(); // after every move of the caret or the selection
    void linesCounted();     // a caret place that was not known is known now
    // A note for the status bar about something the user did not see
    // happen (a paste that left the formatting out).
    void note(const QString &text);
    // A key in the plain view asked for an edit command; the owner runs it
    // through its command table.
    void editCommandWanted(EditCommand command);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QAbstractScrollArea *scrollArea() const;
    // The rich view's cursor (only while a rich text is shown).
    QTextCursor cursor() const;
    void setCursor(const QTextCursor &cursor);
    // Called inside an edit block, as its last edit: the undo step the block
    // makes is closed, so the next edit (text typed at the caret) starts a
    // step of its own instead of joining it.
    static void closeUndoStep(QTextCursor &cursor);
    QTextDocument *doc() const { return &m_model->textDocument(); }
    void takeDocument();
    void onFirstPartIn();
    void showDocument(bool rich);
    void applyOptions();
    void onCursorMoved();
    void selectLineAt(int viewportY);
    std::optional<qint64> displayLineAt(TextPosition pos, TextPosition *lineStart) const;
    void recountLines();
    void checkLineWidth();
    // Runs edits of the program's own on the rich view's cursor, with the
    // notifications off; the caret then takes the cursor's place.
    void editQuietly(const std::function<void(QTextCursor &)> &edits, bool manyEdits = false);
    // Paste and drop into a plain text: formatted content turns it into a
    // formatted one first, unless it is too large for that.
    void pasteInto(const QMimeData &content);

    Document *m_model = nullptr;
    PlainView *m_plainView = nullptr;
    QTextEdit *m_richView = nullptr;
    int m_updateDepth = 0;
    quint32 m_textLimit = 0;
    bool m_wordWrap = true;
    bool m_readOnly = false;
    QFont m_font;
    QColor m_color;
    QColor m_textColor;
    std::unique_ptr<DisplayLines> m_lines;
    QTimer m_lineFiller;
    int m_lineWidth = -1;
    mutable bool m_caretPending = false;
    FindReplace *m_findReplace = nullptr;
    bool m_manyEdits = false;
};
