#include "app/JournalRestore.h"

#include "app/DocumentController.h"
#include "app/ProgramBox.h"
#include "app/StatusBar.h"
#include "core/ErrorChannel.h"
#include "core/Prompts.h"
#include "document/Document.h"
#include "document/DocumentJournal.h"
#include "document/DocumentText.h"
#include "document/EditJournal.h"
#include "document/Rtf.h"
#include "document/TextBuffer.h"
#include "editing/RichEdit.h"
#include "resources/Texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QKeySequence>
#include <QPushButton>
#include <QTextDocument>

namespace JournalRestore {

namespace {

QString nameOf(const EditJournal::Left &left)
{
    const QString name = left.contents.start.fileName;
    return left.contents.valid && !name.isEmpty() ? name : QFileInfo(left.path).fileName();
}

// Whether the file still holds the text the journal's edits were made on.
bool fileUnchanged(const EditJournal::Start &start)
{
    const DiskFile::Stamp now = DiskFile::Stamp::of(start.fileName);
    if (!now.valid)
        return false;
    switch (DiskFile::compare(start.stamp, now)) {
    case DiskFile::Comparison::Same:
        return true;
    case DiskFile::Comparison::Unsure:
    case DiskFile::Comparison::Different:
        if (start.stamp.hasChecksum) {
            const std::optional<quint64> sum = DiskFile::checksumOfFile(start.fileName);
            return sum && *sum == start.stamp.checksum;
        }
        // Only the change time moved (the mode changed, or the times were
        // set back): the length checked after the load tells the rest.
        return DiskFile::compare(start.stamp, now) == DiskFile::Comparison::Unsure;
    }
    return false;
}

} // namespace

QStringList askAtStart(const QString &folder)
{
    const QList<EditJournal::Left> found = EditJournal::findLeft(folder);
    if (found.isEmpty())
        return {};
    QStringList lines;
    QStringList restorable;
    QStringList removable;
    for (const EditJournal::Left &left : found) {
        if (left.problem.isEmpty()) {
            restorable << left.path;
            lines << Texts::RestoreItem.arg(nameOf(left), left.lastChange.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                                            QLocale(QLocale::Russian).toString(left.contents.length));
        } else {
            lines << Texts::RestoreSkipped.arg(nameOf(left), left.problem);
        }
        if (left.removable)
            removable << left.path;
    }

    ProgramBox box(QMessageBox::Question, Texts::AppTitle, Texts::RestoreQuestion.arg(lines.join(QLatin1Char('\n'))));
    box.setTextFormat(Qt::PlainText);
    QPushButton *restore = box.addButton(Texts::RestoreButton, QMessageBox::AcceptRole);
    QPushButton *remove = box.addButton(Texts::DeleteButton, QMessageBox::DestructiveRole);
    QPushButton *later = box.addButton(Texts::LaterButton, QMessageBox::RejectRole);
    // Enter restores, Del removes, Esc leaves them for later.
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    box.setDefaultButton(restore);
    box.setEscapeButton(later);
    box.exec();
    if (box.clickedButton() == restore)
        return restorable;
    if (box.clickedButton() == remove) {
        for (const QString &path : std::as_const(removable))
            EditJournal::removeLeft(path);
    }
    return {};
}

QString takeHandedOver(const QString &folder)
{
    const QString value = qEnvironmentVariable(HandOverVariable);
    qunsetenv(HandOverVariable);
    const QString name = QFileInfo(value).fileName();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        return QString();
    return QDir(folder).filePath(name);
}

void startInstanceFor(const QString &journal)
{
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(HandOverVariable), QFileInfo(journal).fileName());
    process.setProcessEnvironment(env);
    process.startDetached();
}

void restore(const QString &journal, DocumentController &documents, RichEdit &edit, StatusBar &statusBar,
             DocumentJournal *windowJournal, Prompts &prompts)
{
    EditJournal::Taken taken(journal);
    const EditJournal::Left &left = taken.left();
    if (!left.problem.isEmpty()) {
        prompts.showError(Texts::RestoreSkipped.arg(nameOf(left), left.problem));
        return;
    }
    const EditJournal::Contents &contents = left.contents;
    const EditJournal::Start &start = contents.start;
    Document &doc = edit.model();
    QStringList notes;
    qint64 caret = 0;
    // Whether the window's journal must hold the text whole (it is not what
    // the file holds).
    bool whole = true;
    switch (start.kind) {
    case EditJournal::Kind::OverFile: {
        bool loaded = false;
        if (fileUnchanged(start)) {
            try {
                documents.openFile(start.fileName);
                loaded = doc.buffer() && doc.fileName() == start.fileName && doc.length() == start.length;
            } catch (const Abort &) {
            } catch (const Failure &) {
            }
        }
        if (loaded) {
            whole = false;
        } else if (contents.hasFileCopy()) {
            // The file changed or went since: the edits are made on the copy
            // of it the journal kept. Save asks before it overwrites the
            // file's new content.
            auto *buffer = new TextBuffer;
            buffer->setBytes(contents.fileCopy(), start.format);
            doc.adoptBuffer(buffer);
            doc.setPlainFormat(start.format);
            doc.setReadAsRich(start.readAsRich);
            documents.setCurrentFile(start.fileName);
            doc.setDiskStamp(start.stamp);
            notes << Texts::RestoredFileChanged.arg(start.fileName);
        } else {
            // The edits belong to a text that is no longer there: the journal
            // is kept until the user removes it.
            prompts.showError(Texts::RestoredFileGone.arg(start.fileName));
            documents.newDocument();
            return;
        }
        break;
    }
    case EditJournal::Kind::OverText:
        doc.setPlainFormat(start.format);
        doc.setPlainText(contents.baseText());
        doc.setReadAsRich(start.readAsRich);
        documents.setCurrentFile(start.fileName);
        break;
    case EditJournal::Kind::RichSnapshot: {
        QTextDocument *rich = Document::newTextDocument();
        rich->setDefaultFont(doc.defaultFont());
        rich->setUndoRedoEnabled(false);
        Rtf::read(start.base, *rich);
        rich->setUndoRedoEnabled(true);
        doc.adopt(rich);
        doc.setPlainFormat(start.format);
        doc.setReadAsRich(start.readAsRich);
        documents.setCurrentFile(start.fileName);
        break;
    }
    }
    if (TextBuffer *buffer = doc.buffer(); buffer && !contents.edits.empty()) {
        Document::SilentEdit silent(doc);
        EditJournal::replay(contents, *buffer);
        const EditJournal::Contents::Edit &last = contents.edits.back();
        caret = last.position + last.textUnits;
    }
    // Under the name it had, unsaved: Save writes it where it belonged.
    documents.setFileName(start.fileName);
    statusBar.setPanelText(StatusBar::NamePanel, start.fileName);
    edit.setModified(true);
    documents.showModified(true);
    edit.setCaret(caret, caret);
    if (contents.damaged)
        notes << Texts::RestoredDamaged;
    if (!notes.isEmpty())
        statusBar.showMessage(notes.join(QStringLiteral("; ")), 30000);
    // The window's own journal holds the text now; only then does the old
    // one go.
    if (windowJournal) {
        if (whole)
            windowJournal->keepWhole();
        windowJournal->flushNow();
    }
    taken.remove();
}

} // namespace JournalRestore
