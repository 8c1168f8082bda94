#include "editing/Clipboard.h"

#include "document/text/PlainText.h"
#include "document/rtf/Rtf.h"

#include <QAtomicInt>
#include <QImage>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>

namespace Clipboard {

namespace {

const QString PlainFormat = QStringLiteral("text/plain");
const QString HtmlFormat = QStringLiteral("text/html");
// Marks content copied from a plain text.
const QString PlainOriginFormat = QStringLiteral("application/x-quendal-plain-text");

QString rawToPlain(QString raw)
{
    raw.remove(QChar::ObjectReplacementCharacter);
    for (QChar &c : raw) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
        case 0xFDD0: // beginning of a table or frame
        case 0xFDD1: // its end
            c = QLatin1Char('\n');
            break;
        default:
            break;
        }
    }
    return raw;
}

// Calls f(name) for every picture in the document.
template<class F>
void forEachImage(const QTextDocument &doc, F &&f)
{
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (const QTextCharFormat cf = it.fragment().charFormat(); cf.isImageFormat())
                f(cf.toImageFormat().name());
}

// Gives `to` the pictures of `from`.
void copyImages(const QTextDocument &from, QTextDocument &to)
{
    forEachImage(from, [&](const QString &name) {
        const QUrl url(name);
        const QVariant image = from.resource(QTextDocument::ImageResource, url);
        if (image.isValid())
            to.addResource(QTextDocument::ImageResource, url, image);
    });
}

// Qt's document counts its positions in int: a longer text has no rich form.
constexpr qsizetype RichFormLimit = std::numeric_limits<int>::max() / 2;

// The copied selection. Plain text is made at once; rich text and HTML when
// another program (or a paste) asks for them.
class SelectionMimeData : public QMimeData {
public:
    // The rich text of a stretch of a plain text is made from its text when
    // asked for; one longer than Qt's document can hold is offered as plain
    // text only.
    SelectionMimeData(const QString &plainText, const QFont &font)
        : m_font(font), m_rich(false), m_plainOrigin(true), m_plain(plainText),
          m_richForms(plainText.size() < RichFormLimit)
    {
    }

    SelectionMimeData(const QTextCursor &selection, bool rich)
        : m_fragment(selection), m_font(selection.document()->defaultFont()), m_rich(rich)
    {
        m_plain = rawToPlain(m_fragment.toRawText());
        // The pictures' data lives in the source document, which may be gone
        // by the time the rich text is asked for.
        const int from = selection.selectionStart();
        const int to = selection.selectionEnd();
        const QTextDocument &doc = *selection.document();
        for (QTextBlock b = doc.findBlock(from); b.isValid() && b.position() < to; b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                if (f.position() + f.length() <= from || f.position() >= to || !f.charFormat().isImageFormat())
                    continue;
                const QString name = f.charFormat().toImageFormat().name();
                m_images.append({QUrl(name), doc.resource(QTextDocument::ImageResource, QUrl(name))});
            }
    }

    QStringList formats() const override
    {
        QStringList f{PlainFormat};
        if (m_richForms)
            f += rtfFormats();
        if (m_rich)
            f << HtmlFormat;
        if (m_plainOrigin)
            f << PlainOriginFormat;
        return f;
    }

    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (mimeType == PlainFormat)
            return type.id() == QMetaType::QByteArray ? QVariant(m_plain.toUtf8()) : QVariant(m_plain);
        if (m_richForms && rtfFormats().contains(mimeType)) {
            if (m_rtf.isEmpty())
                m_rtf = Rtf::write(*document());
            return m_rtf;
        }
        if (mimeType == HtmlFormat && m_rich)
            return document()->toHtml();
        if (mimeType == PlainOriginFormat && m_plainOrigin)
            return QByteArray("1");
        return QVariant();
    }

private:
    const QTextDocument *document() const
    {
        if (!m_doc) {
            m_doc = std::make_unique<QTextDocument>();
            m_doc->setDefaultFont(m_font);
            for (const auto &image : m_images)
                m_doc->addResource(QTextDocument::ImageResource, image.first, image.second);
            if (m_plainOrigin)
                QTextCursor(m_doc.get()).insertText(m_plain);
            else
                QTextCursor(m_doc.get()).insertFragment(m_fragment);
        }
        return m_doc.get();
    }

    QTextDocumentFragment m_fragment;
    QFont m_font;
    bool m_rich;
    bool m_plainOrigin = false;
    QString m_plain;
    bool m_richForms = true;
    QList<QPair<QUrl, QVariant>> m_images;
    mutable std::unique_ptr<QTextDocument> m_doc;
    mutable QByteArray m_rtf;
};

bool isPlainLayout(const QTextDocument &doc)
{
    return qobject_cast<QPlainTextDocumentLayout *>(doc.documentLayout()) != nullptr;
}

// Inserts a filled document at the cursor with its formatting and pictures.
// The plain layout shows paragraphs only: content with tables goes into a
// plain document as its text.
void insertDocument(QTextCursor &cursor, const QTextDocument &content)
{
    QTextDocument &target = *cursor.document();
    if (isPlainLayout(target) && !content.rootFrame()->childFrames().isEmpty()) {
        QTextCursor all(const_cast<QTextDocument *>(&content));
        all.select(QTextCursor::Document);
        cursor.insertText(rawToPlain(QTextDocumentFragment(all).toRawText()));
        return;
    }
    copyImages(content, target);
    cursor.insertFragment(QTextDocumentFragment(&content));
}

bool insertRtf(QTextCursor &cursor, const QMimeData &content)
{
    for (const QString &format : rtfFormats()) {
        if (!content.hasFormat(format))
            continue;
        const QByteArray bytes = content.data(format);
        if (!Rtf::looksLikeRtf(bytes))
            continue;
        QTextDocument doc;
        doc.setDefaultFont(cursor.document()->defaultFont());
        doc.setUndoRedoEnabled(false);
        if (!Rtf::read(bytes, doc))
            continue;
        insertDocument(cursor, doc);
        return true;
    }
    return false;
}

// The picture a "data:" address carries in itself; a null image for any
// other address or for data that is no picture.
QImage imageOfDataUrl(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return QImage();
    const QByteArray address = url.toEncoded(QUrl::FullyEncoded);
    const qsizetype comma = address.indexOf(',');
    if (comma < 0)
        return QImage();
    const QByteArray header = address.mid(5, comma - 5).toLower(); // after "data:"
    QByteArray payload = QByteArray::fromPercentEncoding(address.mid(comma + 1));
    if (header.endsWith(";base64"))
        payload = QByteArray::fromBase64(payload);
    QImage image;
    image.loadFromData(payload);
    return image;
}

// A document for pasted HTML that reads nothing from outside: no picture
// file, no style sheet, nothing from the network. Only pictures carried in
// the pasted data itself ("data:" addresses) are taken.
class PastedHtml : public QTextDocument {
protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        if (type == QTextDocument::ImageResource) {
            const QImage image = imageOfDataUrl(name);
            if (!image.isNull())
                return image;
        }
        return QVariant();
    }
};

// Takes out the pictures the document has no data for, as if they could not
// be loaded, so that nothing later looks for them elsewhere.
void dropMissingImages(QTextDocument &doc)
{
    QList<int> positions;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!f.charFormat().isImageFormat())
                continue;
            const QUrl name(f.charFormat().toImageFormat().name());
            if (!doc.resource(QTextDocument::ImageResource, name).isValid())
                for (int i = 0; i < f.length(); ++i)
                    positions.append(f.position() + i);
        }
    QTextCursor c(&doc);
    for (auto it = positions.crbegin(); it != positions.crend(); ++it) {
        c.setPosition(*it);
        c.setPosition(*it + 1, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
}

bool insertHtml(QTextCursor &cursor, const QMimeData &content)
{
    if (!content.hasHtml())
        return false;
    PastedHtml doc;
    doc.setDefaultFont(cursor.document()->defaultFont());
    doc.setUndoRedoEnabled(false);
    doc.setHtml(content.html());
    dropMissingImages(doc);
    if (doc.isEmpty())
        return false;
    insertDocument(cursor, doc);
    return true;
}

bool insertImage(QTextCursor &cursor, const QMimeData &content)
{
    if (!content.hasImage())
        return false;
    const QImage image = qvariant_cast<QImage>(content.imageData());
    if (image.isNull())
        return false;
    static QAtomicInt serial;
    const QUrl name(QStringLiteral("pasted-image:%1").arg(serial.fetchAndAddRelaxed(1) + 1));
    cursor.document()->addResource(QTextDocument::ImageResource, name, image);
    QTextImageFormat f;
    f.setName(name.toString());
    f.setWidth(image.width());
    f.setHeight(image.height());
    cursor.insertImage(f);
    return true;
}

bool insertPlain(QTextCursor &cursor, const QMimeData &content)
{
    if (!content.hasText())
        return false;
    QString text = content.text();
    if (text.isEmpty())
        return false;
    // A line break from another system is one break, not two.
    PlainText::toLineFeeds(text, false);
    cursor.insertText(text);
    return true;
}

} // namespace

const QStringList &rtfFormats()
{
    static const QStringList formats{QStringLiteral("text/rtf"), QStringLiteral("application/rtf"),
                                     QStringLiteral("text/richtext")};
    return formats;
}

QString plainText(const QTextCursor &selection)
{
    return rawToPlain(QTextDocumentFragment(selection).toRawText());
}

QMimeData *mimeData(const QTextCursor &selection, bool richDocument)
{
    return new SelectionMimeData(selection, richDocument);
}

QMimeData *mimeData(const QString &plainText, const QFont &font)
{
    return new SelectionMimeData(plainText, font);
}

bool hasFormatting(const QMimeData &content)
{
    if (content.hasFormat(PlainOriginFormat))
        return false;
    return content.hasHtml() || content.hasImage()
        || std::any_of(rtfFormats().cbegin(), rtfFormats().cend(),
                       [&content](const QString &f) { return content.hasFormat(f); });
}

QString textOf(const QMimeData &content)
{
    if (content.hasText() && !content.text().isEmpty())
        return content.text();
    QTextDocument doc;
    QTextCursor c(&doc);
    if (!insert(c, content))
        return QString();
    return rawToPlain(doc.toRawText());
}

bool insert(QTextCursor &cursor, const QMimeData &content)
{
    // An edit block counts as a change even when nothing happens in it.
    const bool usable = content.hasHtml() || content.hasImage() || !content.text().isEmpty()
        || std::any_of(rtfFormats().cbegin(), rtfFormats().cend(),
                       [&content](const QString &f) { return content.hasFormat(f); });
    if (!usable)
        return false;
    cursor.beginEditBlock();
    const bool done = insertRtf(cursor, content) || insertHtml(cursor, content) || insertImage(cursor, content)
        || insertPlain(cursor, content);
    cursor.endEditBlock();
    return done;
}

} // namespace Clipboard
