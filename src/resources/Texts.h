#pragma once
// The program's own user texts and the few English platform texts that stand
// word for word in messages. Russian texts are written as UTF-8 literals.

#include <QString>
#include <QStringList>

namespace Texts {

// The application title: taskbar text, second half of the caption, caption
// of the error box and of plain message boxes.
inline const QString AppTitle = QStringLiteral("Quendal");

// The name of a document that has no file yet.
inline const QString UntitledName = QStringLiteral("Без имени.txt");

// String-table entries, looked up by number each time they are needed.
enum StringId { SaveChangesQuestion = 65102, ModifiedMark = 65103 };
QString loadString(int id);

// Fills the "%s" places of a format with the arguments, left to right, in
// one pass (an argument holding "%s" is not read again).
QString format(const QString &pattern, const QStringList &args);

// Registers the program's resources (string table, icon); safe to call often.
void ensureResources();

// The message of a search that found nothing.
inline const QString TextNotFound = QStringLiteral("Текст \"%s\" не найден.");

// Tooltip of the status bar.
inline const QString StatusBarHint = QStringLiteral("Строка состояния");

} // namespace Texts
