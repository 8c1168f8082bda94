#pragma once
// What the font and colour dialogs show when they open and hand back.

#include <QColor>
#include <QList>
#include <QString>

// A font as the font dialog holds it.
struct FontChoice {
    QString family;
    qreal pointSize = 8;
    int weight = 400; // 400 normal, 700 bold
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int script = 0; // a QFontDatabase::WritingSystem; 0 (Any) is the default charset
    QColor color;   // invalid: automatic, the desktop's window-text colour
    // Set by the dialog on the way back: whether the user changed the script
    // list, or the colour list, while it was open.
    bool scriptChanged = false;
    bool colorChanged = false;

    bool operator==(const FontChoice &o) const
    {
        return family == o.family && qFuzzyCompare(pointSize, o.pointSize) && weight == o.weight && italic == o.italic
            && underline == o.underline && strikeOut == o.strikeOut && script == o.script && color == o.color;
    }
};

// A colour dialog's own state: its current colour and its 16 custom colours.
struct ColorChoice {
    static constexpr int CustomCount = 16;

    explicit ColorChoice(const QColor &current = Qt::black) : color(current), custom(CustomCount, QColor(Qt::white)) {}

    QColor color;
    QList<QColor> custom; // white where none was defined
};
