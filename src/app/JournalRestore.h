#pragma once
// Bringing back the documents of a program that ended without closing them:
// the question at start, the hand-over of each document to a window of its
// own, and the restore of one journal into a window.

#include <QString>
#include <QStringList>

class DocumentController;
class DocumentJournal;
class Prompts;
class RichEdit;
class StatusBar;

namespace JournalRestore {

// The variable through which a starting program hands a journal to a new
// instance of its own; the instance takes it away from its environment.
inline constexpr char HandOverVariable[] = "QUENDAL_RESTORE_JOURNAL";

// Asks once, before anything else, about the journals in the folder that
// programs now gone left behind: "Восстановить" gives the journals to
// restore, "Удалить" removes them, "Позже" keeps them for the next start.
// Journals that cannot be restored are named with the reason. Nothing is
// asked when there is nothing to say.
QStringList askAtStart(const QString &folder);

// The journal handed to this instance by the one that started it (removed
// from the environment); empty when none. Only a journal of the folder is
// taken.
QString takeHandedOver(const QString &folder);

// Starts another instance of the program that restores this journal.
void startInstanceFor(const QString &journal);

// Restores a journal into the window: the text made again and shown
// modified, under the name it had; the status bar tells what could not be
// brought back. The journal is removed once the window's own journal holds
// its edits.
void restore(const QString &journal, DocumentController &documents, RichEdit &edit, StatusBar &statusBar,
             DocumentJournal *windowJournal, Prompts &prompts);

} // namespace JournalRestore
