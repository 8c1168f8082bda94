#pragma once
// The document itself, apart from any window: its text, the form its plain
// text was read in and is written back in, whether it was read as rich text,
// its file name and its modified flag.
//
// A plain document holds its text in a TextBuffer (the file's bytes and the
// edits made to them); a rich one, or a plain one that has taken in
// formatted content, in Qt's document with the rich layout. The editor shows
// a Document; loading and saving work on one without any widget. Everything
// outside the document and the editor reads and changes the text in text
// positions through this class.

#include "document/disk/DiskFile.h"
#include "document/text/PlainText.h"
#include "document/text/TextPosition.h"
#include "resources/Texts.h"

#include <QFont>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QTextDocument;
class TextBuffer;

class Document : public QObject {
    Q_OBJECT
public:
    explicit Document(QObject *parent = nullptr);
    ~Document() override;

    // --- the text --------------------------------------------------------
    // The text of a plain document; nullptr when the text is in Qt's
    // document (isRich()).
    TextBuffer *buffer() const { return m_buffer; }
    // Qt's document holding a rich text; only while isRich().
    QTextDocument &textDocument() { return *m_doc; }
    const QTextDocument &textDocument() const { return *m_doc; }
    // Whether the text is in Qt's document, with the rich layout.
    bool isRich() const { return m_doc != nullptr; }
    // The whole text, paragraphs separated by '\n'.
    QString text() const;
    bool isEmpty() const;

    // The text in text positions: one per character, each line break one
    // '\n'. Search, copies and printing read it through these, whatever the
    // document holds inside.
    qint64 length() const;
    // `count` characters from `position` (clamped to the text).
    QString text(qint64 position, qint64 count) const;
    // In a plain text, the first occurrence of `needle` (breaks as '\n') at
    // or after `position` that `accept` takes (given the characters beside
    // it), as TextBuffer::find() finds it: its position, or -1. nullopt for
    // a rich text, which is read instead.
    std::optional<qint64> findPlain(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                                    const std::function<bool(const TextOccurrence &)> &accept,
                                    const BesideTest &beside = {}) const;
    // The same upward: the last occurrence that ends at or before `position`.
    std::optional<qint64> findPlainBackward(qint64 position, QStringView needle, Qt::CaseSensitivity cs,
                                            const std::function<bool(const TextOccurrence &)> &accept,
                                            const BesideTest &beside = {}) const;
    // Replaces `count` characters from `position` by `text` as one step of
    // the undo history, as a user's edit (modified flag, then changed()).
    void replace(qint64 position, qint64 count, const QString &text);

    // Creates an empty rich text, to be filled and then handed to adopt().
    static QTextDocument *newTextDocument(QObject *parent = nullptr);
    // Takes over a filled rich text (no change notification, modified flag
    // untouched); replaced() tells the views.
    void adopt(QTextDocument *doc);
    // Takes over a filled plain text, like adopt().
    void adoptBuffer(TextBuffer *buffer);
    // Replaces the whole text by the program, like adopt().
    void setPlainText(const QString &text);
    // For a plain text that comes in parts: the views may show the part that
    // is in now (raises firstPartIn()).
    void announceFirstPart() { Q_EMIT firstPartIn(); }
    bool canUndo() const;
    // Moves a plain text into Qt's document, so that it can take formatted
    // content (pictures, fonts, colours); it keeps the form it is written
    // in. The undo history starts again.
    void makeFormatted();
    // Empty text, plain form of the system, modified flag false.
    void clear();

    // Between holdPrevious() and keepNew() or restorePrevious(), a text that
    // adopt() replaces is kept, with its undo history and how it was read,
    // so that a load the user cancels can give it back exactly.
    void holdPrevious();
    void keepNew();
    void restorePrevious();

    // The font of text that has no font of its own.
    QFont defaultFont() const { return m_font; }
    void setDefaultFont(const QFont &font);

    // --- how it was read and is written --------------------------------
    const PlainText::Format &plainFormat() const { return m_plainFormat; }
    void setPlainFormat(const PlainText::Format &format) { m_plainFormat = format; }
    bool readAsRich() const { return m_readAsRich; }
    void setReadAsRich(bool rich) { m_readAsRich = rich; }
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name) { m_fileName = name; }
    // The file as it was when the document was last read from or written to
    // it: a save asks before it overwrites another program's changes.
    const DiskFile::Stamp &diskStamp() const { return m_diskStamp; }
    void setDiskStamp(const DiskFile::Stamp &stamp) { m_diskStamp = stamp; }

    // --- the modified flag -------------------------------------------------
    bool modified() const { return m_modified; }
    void setModified(bool modified);

    // Marks changes made by the program itself while it lives: no change
    // notification, modified flag untouched.
    class SilentEdit {
    public:
        explicit SilentEdit(Document &doc) : m_doc(doc) { ++m_doc.m_silent; }
        ~SilentEdit() { --m_doc.m_silent; }
        SilentEdit(const SilentEdit &) = delete;
        SilentEdit &operator=(const SilentEdit &) = delete;

    private:
        Document &m_doc;
    };
    bool isSilent() const { return m_silent > 0; }

    // Tells that the text is now what its file holds (after a load or a
    // save), or a new document's text: raises settled().
    void markSettled() { Q_EMIT settled(); }

Q_SIGNALS:
    // A change of the text by the user (the modified flag is already set).
    void changed();
    void modifiedChanged(bool modified);
    // The text is a new one (a new TextBuffer or QTextDocument); the old one
    // goes when this returns.
    void replaced();
    // The first part of a plain text that comes in parts is in.
    void firstPartIn();
    // The text is what the file holds, or a new document's (markSettled()).
    void settled();

private:
    void onContentsChanged();
    void take(QTextDocument *doc, TextBuffer *buffer);

    QTextDocument *m_doc = nullptr;
    TextBuffer *m_buffer = nullptr;
    struct Held {
        QTextDocument *doc = nullptr;
        TextBuffer *buffer = nullptr;
        PlainText::Format plainFormat;
        bool readAsRich = false;
    };
    bool m_holding = false;
    Held m_held;
    QFont m_font;
    PlainText::Format m_plainFormat = PlainText::systemDefault();
    bool m_readAsRich = false;
    QString m_fileName = Texts::UntitledName;
    DiskFile::Stamp m_diskStamp;
    bool m_modified = false;
    int m_silent = 0;
};
