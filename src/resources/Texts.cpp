#include "resources/Texts.h"

#include <QFile>
#include <QHash>

// Resources of a static library must be registered by hand once.
static void registerResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(quendal);
        return true;
    }();
    (void)done;
}

namespace Texts {

void ensureResources()
{
    registerResources();
}

// The string table ships as a resource file of "number<TAB>text" lines so
// that the texts are data, not code.
static QHash<int, QString> readStringTable()
{
    QHash<int, QString> table;
    ensureResources();
    QFile f(QStringLiteral(":/strings.tsv"));
    if (!f.open(QIODevice::ReadOnly))
        return table;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab <= 0)
            continue;
        bool ok = false;
        const int id = line.left(tab).toInt(&ok);
        if (ok)
            table.insert(id, line.mid(tab + 1));
    }
    return table;
}

QString loadString(int id)
{
    static const QHash<int, QString> table = readStringTable();
    return table.value(id);
}

} // namespace Texts
