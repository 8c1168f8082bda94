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
enum StringId { SaveChangesQuestion = 65102, ModifiedMark = 65103, ChangedOnDiskQuestion = 65104 };
QString loadString(int id);

// Fills the "%s" places of a format with the arguments, left to right, in
// one pass (an argument holding "%s" is not read again).
QString format(const QString &pattern, const QStringList &args);

// Registers the program's resources (the string table); safe to call often.
void ensureResources();

// The message of a search that found nothing.
inline const QString TextNotFound = QStringLiteral("Текст \"%s\" не найден.");

// Tooltip of the status bar.
inline const QString StatusBarHint = QStringLiteral("Строка состояния");

// --- the Open and Save As dialogs -------------------------------------------
inline const QString OpenDialogTitle = QStringLiteral("Открыть текстовый документ...");
inline const QString SaveDialogTitle = QStringLiteral("Сохранить текстовый документ...");
inline const QString SaveDialogAccept = QStringLiteral("Сохранить");
inline const QString SaveDialogFileType = QStringLiteral("Сохранить как:");
inline const QStringList OpenFilters = {
    QStringLiteral("Текстовый документ (*.txt)"),
    QStringLiteral("Файлы LUA (*.lua)"),
    QStringLiteral("Файлы SCP (*.scp)"),
    QStringLiteral("Файлы WTX (*.wtx)"),
    QStringLiteral("Файлы настроек (*.ini;*.cfg)"),
    QStringLiteral("Все файлы (*.*)"),
};
inline const QStringList SaveFilters = {
    QStringLiteral("Текстовый документ (*.txt)"),
    QStringLiteral("Файл LUA (*.lua)"),
    QStringLiteral("Файл SCP (*.scp)"),
    QStringLiteral("Файл WTX (*.wtx)"),
    QStringLiteral("Файл INI (*.ini)"),
    QStringLiteral("Все файлы (*.*)"),
};

// --- the close question's box (platform texts) ------------------------------
inline const QString ConfirmCaption = QStringLiteral("Confirm");
inline const QString YesButton = QStringLiteral("&Yes");
inline const QString NoButton = QStringLiteral("&No");
inline const QString CancelButton = QStringLiteral("Cancel");

// --- loading and saving ------------------------------------------------------
// Platform messages, word for word; %1 the full path, %2 the system's reason.
inline const QString CannotOpenFile = QStringLiteral("Cannot open file \"%1\". %2");
inline const QString CannotCreateFile = QStringLiteral("Cannot create file \"%1\". %2");
inline const QString IsADirectory = QStringLiteral("Is a directory");
// Reasons for a node that is not a regular file, in the same words.
inline const QString IsANamedPipe = QStringLiteral("Is a named pipe");
inline const QString IsACharacterDevice = QStringLiteral("Is a character device");
inline const QString IsABlockDevice = QStringLiteral("Is a block device");
inline const QString IsASocket = QStringLiteral("Is a socket");
inline const QString NotARegularFile = QStringLiteral("Not a regular file");
// The reason given for a file named on the command line whose name's bytes
// are not valid in the system's encoding (UTF-8).
inline const QString NameNotInSystemEncoding =
    QStringLiteral("Its name is not valid in the system's encoding (UTF-8): rename the file to open it");
inline const QString FailedToLoadStream = QStringLiteral("Failed to Load Stream");
inline const QString FailedToSaveStream = QStringLiteral("Failed to Save Stream");
// Asked when the text does not fit its file's encoding; %1 the encoding's name.
inline const QString SaveInUtf8Question =
    QStringLiteral("Текст содержит знаки, которых нет в кодировке %1. Сохранить файл в кодировке UTF-8?");
// A save written in place failed and could not put the old content back; %1
// the file's full path, %2 the copy that holds the old content.
inline const QString RestoreFailed = QStringLiteral(
    "Не удалось сохранить файл \"%1\" и вернуть ему прежнее содержимое. "
    "Прежнее содержимое файла сохранено в \"%2\".");
// An in-place save could not copy the file's old content first, so the file
// was not touched; %1 the file's full path, %2 the copy folder, %3 the reason
// (the system's words, or one of the three below).
inline const QString CopyFailed = QStringLiteral(
    "Файл \"%1\" не сохранён и не изменён: не удалось сохранить копию его прежнего содержимого "
    "в папке \"%2\". %3");
inline const QString CopyFolderNotOwned = QStringLiteral("Папка принадлежит другому пользователю");
inline const QString CopyFolderNotPrivate = QStringLiteral("Папку не удалось сделать закрытой для других пользователей");
inline const QString CopyFolderIsALink = QStringLiteral("Папка является символической ссылкой");
// At start, for a copy left by a save that did not finish; %1 the file, %2 the copy.
inline const QString SaveInterrupted = QStringLiteral(
    "Сохранение файла \"%1\" было прервано, и файл мог остаться записанным не полностью. "
    "Его прежнее содержимое сохранено в \"%2\".");
// In the status bar after a load that dropped pictures too large to keep; %1 how many.
inline const QString PicturesDropped = QStringLiteral("Рисунки больше 64 МБ не загружены: %1");
// A paste into a very large plain text takes the text alone.
inline const QString PastedTextOnly =
    QStringLiteral("Вставлен только текст: документ слишком велик, чтобы сохранить оформление");

// --- other platform messages -------------------------------------------------
inline const QString UnableToWriteTo = QStringLiteral("Unable to write to ");
inline const QString OutOfMemory = QStringLiteral("Out of memory");

// --- the journal of unsaved edits, and its restore at start ------------------
// The question at start; %1 the documents found, one a line.
inline const QString RestoreQuestion = QStringLiteral(
    "Программа в прошлый раз завершилась, не закрыв документы с несохранёнными изменениями:\n\n%1\n\n"
    "Восстановить их?");
// One document of the question: %1 its file name, %2 when it was last changed, %3 its characters.
inline const QString RestoreItem = QStringLiteral("%1 (изменён %2, символов: %3)");
// One journal that cannot be restored: %1 its file, %2 why.
inline const QString RestoreSkipped = QStringLiteral("Не восстановить \"%1\": %2");
inline const QString RestoreButton = QStringLiteral("Восстановить");
inline const QString DeleteButton = QStringLiteral("Удалить");
inline const QString LaterButton = QStringLiteral("Позже");
// Why a journal cannot be read.
inline const QString JournalNotAJournal = QStringLiteral("это не журнал изменений");
inline const QString JournalCut = QStringLiteral("журнал обрезан раньше начала");
inline const QString JournalTooLarge = QStringLiteral("файл журнала слишком велик");
inline const QString JournalNotOwned = QStringLiteral("файл принадлежит другому пользователю");
inline const QString JournalIsALink = QStringLiteral("это символическая ссылка");
// In the status bar of a restored document.
inline const QString RestoredDamaged =
    QStringLiteral("Журнал изменений повреждён: восстановлено то, что удалось прочитать");
// %1 the file.
inline const QString RestoredFileChanged =
    QStringLiteral("Файл %1 изменён после последней правки: показан восстановленный текст");
// %1 the file.
inline const QString RestoredFileGone =
    QStringLiteral("Файл %1 изменён или удалён после последней правки, и правки к нему не применить");
// The journal could not be written: %1 why.
inline const QString JournalUnavailable =
    QStringLiteral("Изменения не записываются в журнал для восстановления после сбоя: %1");

} // namespace Texts
