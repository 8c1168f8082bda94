#pragma once
// Every text the user reads: the program's own (Russian, written as UTF-8
// literals) and the English platform texts that stand word for word in
// messages. Each is whole; where values go it holds %1, %2, filled with one
// arg() call, never glued from pieces. Elsewhere are only the menus' captions
// (app/CommandTable.cpp, app/ViewOptions.h) and the string table's entries
// (strings.tsv), looked up by number.

#include <QString>
#include <QStringList>

namespace Texts {

// The application title: taskbar text, second half of the caption, caption
// of the error box and of plain message boxes.
inline const QString AppTitle = QStringLiteral("Quendal");

// The name of a document that has no file yet.
inline const QString UntitledName = QStringLiteral("Без имени.txt");

// The main window's caption: %1 the document's name, %2 the application title.
inline const QString CaptionFormat = QStringLiteral("%1 - %2");

// String-table entries, looked up by number each time they are needed. The
// questions take the document's file name as %1.
enum StringId { SaveChangesQuestion = 65102, ModifiedMark = 65103, ChangedOnDiskQuestion = 65104 };
QString loadString(int id);

// Registers the program's resources (the string table); safe to call often.
void ensureResources();

// The message of a search that found nothing; %1 the text searched for.
inline const QString TextNotFound = QStringLiteral("Текст \"%1\" не найден.");

// --- the Find and Replace dialogs --------------------------------------------
inline const QString FindTitle = QStringLiteral("Найти");
inline const QString ReplaceTitle = QStringLiteral("Заменить");
inline const QString FindWhatLabel = QStringLiteral("&Что:");
inline const QString ReplaceWithLabel = QStringLiteral("Ч&ем:");
inline const QString WholeWordOnly = QStringLiteral("Только &слово целиком");
inline const QString MatchCase = QStringLiteral("С &учетом регистра");
inline const QString DirectionGroup = QStringLiteral("Направление");
inline const QString DirectionUp = QStringLiteral("&Вверх");
inline const QString DirectionDown = QStringLiteral("Вн&из");
inline const QString FindNextButton = QStringLiteral("&Найти далее");
inline const QString ReplaceButton = QStringLiteral("&Заменить");
inline const QString ReplaceAllButton = QStringLiteral("Заменить &все");
// The program's own Cancel buttons: the search dialogs', the load's in the status bar.
inline const QString CancelCaption = QStringLiteral("Отмена");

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
    QStringLiteral("Текстовый документ (*.txt)"), QStringLiteral("Файл LUA (*.lua)"),
    QStringLiteral("Файл SCP (*.scp)"),           QStringLiteral("Файл WTX (*.wtx)"),
    QStringLiteral("Файл INI (*.ini)"),           QStringLiteral("Все файлы (*.*)"),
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
inline const QString RestoreFailed =
    QStringLiteral("Не удалось сохранить файл \"%1\" и вернуть ему прежнее содержимое. "
                   "Прежнее содержимое файла сохранено в \"%2\".");
// An in-place save could not copy the file's old content first, so the file
// was not touched; %1 the file's full path, %2 the copy folder, %3 the reason
// (the system's words, or one of the three below).
inline const QString CopyFailed =
    QStringLiteral("Файл \"%1\" не сохранён и не изменён: не удалось сохранить копию его прежнего содержимого "
                   "в папке \"%2\". %3");
inline const QString CopyFolderNotOwned = QStringLiteral("Папка принадлежит другому пользователю");
inline const QString CopyFolderNotPrivate =
    QStringLiteral("Папку не удалось сделать закрытой для других пользователей");
inline const QString CopyFolderIsALink = QStringLiteral("Папка является символической ссылкой");
// At start, for a copy left by a save that did not finish; %1 the file, %2 the copy.
inline const QString SaveInterrupted =
    QStringLiteral("Сохранение файла \"%1\" было прервано, и файл мог остаться записанным не полностью. "
                   "Его прежнее содержимое сохранено в \"%2\".");
// A file that the memory left cannot hold is not read; %1 the file's full path, %2 its size,
// %3 the memory free.
inline const QString FileTooLargeForMemory =
    QStringLiteral("Файл \"%1\" не открыт: его размер %2, а свободной памяти %3.");
// Sizes in the message above: %1 a number with one decimal.
inline const QString SizeMegabytes = QStringLiteral("%1 МБ");
inline const QString SizeGigabytes = QStringLiteral("%1 ГБ");
// In the status bar after a load that dropped pictures too large to keep; %1 how many.
inline const QString PicturesDropped = QStringLiteral("Рисунки больше 64 МБ не загружены: %1");
// A paste into a very large plain text takes the text alone.
inline const QString PastedTextOnly =
    QStringLiteral("Вставлен только текст: документ слишком велик, чтобы сохранить оформление");

// --- printing (platform messages) --------------------------------------------
inline const QString NoDefaultPrinter = QStringLiteral("There is no default printer currently selected");
inline const QString PrinterNotValid = QStringLiteral("Printer selected is not valid");
inline const QString PrintingNotSupported = QStringLiteral("Operation not supported on selected printer");
inline const QString PrintingInProgress = QStringLiteral("Printing in progress");

// --- other platform messages -------------------------------------------------
// %1 the settings file's full path.
inline const QString UnableToWriteTo = QStringLiteral("Unable to write to %1");
inline const QString OutOfMemory = QStringLiteral("Out of memory");

// --- the About box -------------------------------------------------------------
inline const QString AboutTitle = QStringLiteral("О программе");
inline const QString AboutProduct = QStringLiteral("Quendal");
// %1 the platform the program was built for.
inline const QString AboutPlatform = QStringLiteral("Платформа - %1");
inline const QString AboutVersion = QStringLiteral("Версия - 1.0.2 (Сборка 29)");
inline const QString AboutVersionHint = QStringLiteral("Дата создания - 30.07.2008");
inline const QString AboutPurpose =
    QStringLiteral("Этот редактор сделан специально для быстроты и комфорта в использовании, "
                   "а также для замены стандартного блокнота Windows. ");
inline const QString AboutAuthors = QStringLiteral("Программу написала команда Quendal");
inline const QString AboutMailLabel = QStringLiteral(" E-mail: ");
inline const QString AboutChat = QStringLiteral("Чат: нет");
inline const QString AboutPlace = QStringLiteral("Место - где угодно");
inline const QString AboutCopyright = QStringLiteral("Quendal, 2008");
inline const QString AboutMaker = QStringLiteral("Q-Design");
inline const QString AboutClose = QStringLiteral("Закрыть");

// --- the problem report ----------------------------------------------------------
// The subject: %1 the application title, %2 its version text.
inline const QString ReportSubject = QStringLiteral("Ошибка приложения %1 %2");
// The body's two lines: %1 the application title.
inline const QString ReportGreeting = QStringLiteral("Уважаемый автор программы %1");
inline const QString ReportBodyLine2 = QStringLiteral("Мною была обнаружена ошибка. Адрес ошибки - ...");
// Shown when the desktop could not hand the report to a mail program.
inline const QString ReportHandOffFailed = QStringLiteral("Авто метод потерпел неудачу.");

// --- the journal of unsaved edits, and its restore at start ------------------
// The question at start; %1 the documents found, one a line.
inline const QString RestoreQuestion =
    QStringLiteral("Программа в прошлый раз завершилась, не закрыв документы с несохранёнными изменениями:\n\n%1\n\n"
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
    QStringLiteral("Файл %1 удалён после последней правки, и правки к нему не применить: журнал сохранён");
// %1 the file.
inline const QString RestoredFileDiffers = QStringLiteral(
    "Файл %1 изменён другой программой после последней правки, и правки к нему не применить: журнал сохранён");
// %1 the file, %2 why it cannot be read.
inline const QString RestoredFileUnreadable =
    QStringLiteral("Файл %1 не прочитать (%2), и правки к нему не применить: журнал сохранён");
// %1 the file, %2 why it cannot be read.
inline const QString RestoredFileUnreadableCopy =
    QStringLiteral("Файл %1 не прочитать (%2): показан восстановленный текст");
// %1 the document's name.
inline const QString RestoreReplayFailed =
    QStringLiteral("Правки из журнала не сходятся с текстом %1: ничего не восстановлено, журнал сохранён");
inline const QString RestoredNotJournaled = QStringLiteral(
    "Текст не записывается в журнал изменений: журнал, из которого он восстановлен, хранится до сохранения");
// A journal that names its document by a relative or odd path.
inline const QString JournalBadName = QStringLiteral("в журнале неверное имя документа");
// The journal could not be written: %1 why.
inline const QString JournalUnavailable =
    QStringLiteral("Изменения не записываются в журнал для восстановления после сбоя: %1");

} // namespace Texts
