#pragma once
// Helpers shared by the rich-text tests: the text of a document as lines, and
// a readable description of its effective formats to compare documents by.

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>

namespace RtfTest {

// The document's paragraphs joined by "\n"; line breaks stay U+2028.
inline QString text(const QTextDocument &doc)
{
    QStringList lines;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines.join(QLatin1Char('\n'));
}

inline double effectivePoints(const QFont &f)
{
    double pt = f.pointSizeF();
    if (pt <= 0 && f.pixelSize() > 0)
        pt = f.pixelSize() * 0.75;
    return qRound(pt * 2) / 2.0;
}

// The effective character format: what a reader without our defaults shows.
inline QString describe(const QTextCharFormat &cf, const QFont &defaultFont)
{
    if (cf.isImageFormat()) {
        const QTextImageFormat img = cf.toImageFormat();
        return QStringLiteral("image %1x%2").arg(qRound(img.width())).arg(qRound(img.height()));
    }
    const QFont f = cf.font().resolve(defaultFont);
    auto brush = [&cf](QTextFormat::Property p) {
        return cf.hasProperty(p) && cf.brushProperty(p).style() != Qt::NoBrush ? cf.brushProperty(p).color().name()
                                                                               : QStringLiteral("-");
    };
    const int underline =
        cf.hasProperty(QTextFormat::TextUnderlineStyle) ? int(cf.underlineStyle()) : (f.underline() ? 1 : 0);
    return QStringLiteral("%1 %2pt%3%4%5 ul%6 fg%7 bg%8 va%9")
        .arg(f.family())
        .arg(effectivePoints(f))
        .arg(f.weight() >= QFont::DemiBold ? " bold" : "")
        .arg(f.italic() ? " italic" : "")
        .arg(f.strikeOut() ? " strike" : "")
        .arg(underline)
        .arg(brush(QTextFormat::ForegroundBrush), brush(QTextFormat::BackgroundBrush))
        .arg(int(cf.verticalAlignment()));
}

inline QString describe(const QTextBlockFormat &bf)
{
    auto twips = [](double px) { return qRound(px * 15); };
    // Qt's AlignAbsolute only matters in right-to-left paragraphs; RTF has
    // no such flag, so it is not compared.
    return QStringLiteral("align%1 li%2 ri%3 fi%4 sb%5 sa%6 dir%7")
        .arg(bf.hasProperty(QTextFormat::BlockAlignment)
                 ? int(bf.alignment() & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute)
                 : -1)
        .arg(twips(bf.leftMargin()))
        .arg(twips(bf.rightMargin()))
        .arg(twips(bf.textIndent()))
        .arg(twips(bf.topMargin()))
        .arg(twips(bf.bottomMargin()))
        .arg(bf.hasProperty(QTextFormat::LayoutDirection) ? int(bf.layoutDirection()) : -1);
}

// One line per paragraph format and one per run of equally formatted text.
inline QStringList describe(const QTextDocument &doc)
{
    QStringList out;
    int index = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next(), ++index) {
        QTextCursor c(b);
        const QString where = c.currentTable() ? QStringLiteral(" in table") : QString();
        out << QStringLiteral("paragraph %1%2: %3").arg(index).arg(where, describe(b.blockFormat()));
        QString runText, runFormat;
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
            const QString f = describe(it.fragment().charFormat(), doc.defaultFont());
            if (f != runFormat && !runText.isEmpty()) {
                out << QStringLiteral("  \"%1\" %2").arg(runText, runFormat);
                runText.clear();
            }
            runText += it.fragment().text();
            runFormat = f;
        }
        if (!runText.isEmpty())
            out << QStringLiteral("  \"%1\" %2").arg(runText, runFormat);
    }
    return out;
}

// An image encoded in a format, as the hex digits of an RTF picture.
inline QByteArray imageHex(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toHex();
}

inline QImage sampleImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / qMax(1, w - 1), y * 255 / qMax(1, h - 1), 128));
    return image;
}

} // namespace RtfTest
