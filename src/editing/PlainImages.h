#pragma once
// Draws the pictures of a document shown with Qt's plain-text layout, which
// has no handler of its own for them (the rich layout has one).

#include <QObject>
#include <QTextObjectInterface>

class QTextDocument;

class PlainImages : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    // Lets the document's current layout draw pictures through this handler.
    void attach(QTextDocument &doc);

    QSizeF intrinsicSize(QTextDocument *doc, int posInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int posInDocument,
                    const QTextFormat &format) override;
};
