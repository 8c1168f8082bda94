/*
 * Writes a moment as text from the numbers of its date and time; the moment is passed in, so the
 * clock stays separate.
 */
#include "editing/Insertions.h"

namespace Insertions {

QDateTime localClock()
{
    return QDateTime::currentDateTime();
}

QString dateTimeText(const QDateTime &moment)
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    return QStringLiteral("%1.%2.%3 %4:%5:%6")
        .arg(d.day())
        .arg(d.month())
        .arg(d.year())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

} // namespace Insertions
