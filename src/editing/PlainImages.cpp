/*
 * Sizes and paints the inline images of a QTextDocument, looking each one up in the document's
 * resources by the name in its format, both when the layout asks for a size and when it draws.
 */
#include "editing/PlainImages.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>
#include <QTextFormat>
#include <QUrl>

namespace {

QImage imageOf(QTextDocument *doc, const QTextFormat &format)
{
    // The resource may be a QImage, a QPixmap or encoded bytes; bytes that do not decode give a
    // null image, which drawObject skips.
    const QVariant res = doc->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()));
    if (res.typeId() == QMetaType::QImage)
        return res.value<QImage>();
    if (res.typeId() == QMetaType::QPixmap)
        return res.value<QPixmap>().toImage();
    return QImage::fromData(res.toByteArray());
}

} // namespace

void PlainImages::attach(QTextDocument &doc)
{
    doc.documentLayout()->registerHandler(QTextFormat::ImageObject, this);
}

QSizeF PlainImages::intrinsicSize(QTextDocument *doc, int, const QTextFormat &format)
{
    const QTextImageFormat f = format.toImageFormat();
    const QSizeF natural = QSizeF(imageOf(doc, format).size());
    const qreal w = f.width(), h = f.height();
    if (w > 0 && h > 0)
        return QSizeF(w, h);
    // With no picture to take proportions from, a side not given becomes 16.
    if (natural.isEmpty())
        return QSizeF(w > 0 ? w : 16, h > 0 ? h : 16);
    // The other side follows the proportions: 200 by 100 with only a width of 50 gives a height of
    // 100 * 50 / 200 = 25.
    if (w > 0)
        return QSizeF(w, natural.height() * w / natural.width());
    if (h > 0)
        return QSizeF(natural.width() * h / natural.height(), h);
    return natural;
}

void PlainImages::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int, const QTextFormat &format)
{
    const QImage image = imageOf(doc, format);
    if (!image.isNull())
        painter->drawImage(rect, image);
}
