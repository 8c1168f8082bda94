#pragma once
// The two texts of the "Вставка" submenu: the date and time, and pi.

#include <QDateTime>
#include <QString>
#include <functional>

namespace Insertions {

// Where the date and time come from: the local clock in the program, a fixed
// moment in tests.
using Clock = std::function<QDateTime()>;
QDateTime localClock();

// day.month.year hour:minute:second, each number in plain decimal without
// leading zeros, the hour from 0 to 23, whatever the locale ("5.3.2024 9:7:3").
QString dateTimeText(const QDateTime &moment);

inline const QString PiText = QStringLiteral("3.141592653589793238462643383");

} // namespace Insertions
