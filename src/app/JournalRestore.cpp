#include "app/JournalRestore.h"

#include "app/DocumentController.h"
#include "app/ProgramBox.h"
#include "app/StatusBar.h"
#include "core/ErrorChannel.h"
#include "core/Prompts.h"
#include "document/model/Document.h"
#include "document/model/DocumentJournal.h"
#include "document/model/DocumentText.h"
#include "document/journal/EditJournal.h"
#include "document/rtf/Rtf.h"
#include "document/text/TextBuffer.h"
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

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace JournalRestore {

namespace {

// A name as it can be shown on one line: control characters (a line break
// in a crafted name would pass for another entry) written as escapes.
QString shown(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u == '\\')
            out += QStringLiteral("\\\\");
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029 || u == 0x85)
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString nameOf(const EditJournal::Left &left)
{
    const QString name = left.contents.start.fileName;
    return shown(left.contents.valid && !name.isEmpty() ? name : QFileInfo(left.path).fileName());
}

// What became of the file a journal's edits were made on.
enum class FileState {
    Same,       // it holds the bytes the edits were made on
    Changed,    // it holds other bytes, or nothing can vouch for them
    Gone,       // it is not there
    Unreadable, // it is there but cannot be read (`reason` says why)
};

// The file is the version the edits were made on only when the system's
// stamp says nothing changed, or when its content has the checksum of the
// bytes read. A change of the change time alone (the times set back by
// `cp -p` or `rsync -t`) counts as a change unless the content vouches.
FileState fileState(const EditJournal::Contents &contents, QString *reason)
{
    const EditJournal::Start &start = contents.start;
    const QByteArray name = QFile::encodeName(start.fileName);
    struct stat st;
    if (::stat(name.constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return FileState::Gone;
        *reason = QString::fromLocal8Bit(std::strerror(error));
        return FileState::Unreadable;
    }
    // Opened only if it is a regular file, and looked at again once open:
    // a FIFO put in its place is never read or waited on.
    const int fd = DiskFile::openRegular(start.fileName, reason);
    if (fd < 0)
        return FileState::Unreadable;
    const DiskFile::DescriptorCloser closer(fd);
    const DiskFile::Stamp now = DiskFile::Stamp::ofDescriptor(fd);
    if (!now.valid)
        return FileState::Changed;
    const DiskFile::Comparison comparison = DiskFile::compare(start.stamp, now);
    if (comparison == DiskFile::Comparison::Same)
        return FileState::Same;
    const std::optional<quint64> known = contents.knownChecksum();
    if (!known || (comparison == DiskFile::Comparison::Different && now.size != start.stamp.size))
        return FileState::Changed;
    DiskFile::Checksum sum;
    std::vector<char> piece(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *reason = QString::fromLocal8Bit(std::strerror(errno));
            return FileState::Unreadable;
        }
        if (got == 0)
            break;
        sum.add(piece.data(), got);
    }
    return sum.value() == *known ? FileState::Same : FileState::Changed;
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
            lines << Texts::RestoreSkipped.arg(nameOf(left), shown(left.problem));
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
    auto taken = std::make_unique<EditJournal::Taken>(journal);
    const EditJournal::Left &left = taken->left();
    if (!left.problem.isEmpty()) {
        prompts.showError(Texts::RestoreSkipped.arg(nameOf(left), shown(left.problem)));
        return;
    }
    const EditJournal::Contents &contents = left.contents;
    const EditJournal::Start &start = contents.start;
    const QString name = shown(start.fileName);
    Document &doc = edit.model();
    QStringList notes;
    qint64 caret = 0;
    // Whether the window's journal must hold the text whole (it is not what
    // the file holds).
    bool whole = true;
    switch (start.kind) {
    case EditJournal::Kind::OverFile: {
        QString reason;
        const FileState state = fileState(contents, &reason);
        bool loaded = false;
        if (state == FileState::Same) {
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
            // The file changed, went or cannot be read: the edits are made
            // on the copy of it the journal kept. Save asks before it
            // overwrites the file's new content.
            auto *buffer = new TextBuffer;
            buffer->setBytes(contents.fileCopy(), start.format);
            doc.adoptBuffer(buffer);
            doc.setPlainFormat(start.format);
            doc.setReadAsRich(start.readAsRich);
            documents.setCurrentFile(start.fileName);
            DiskFile::Stamp stamp = start.stamp;
            if (!stamp.hasChecksum)
                stamp.setChecksum(DiskFile::Checksum::of(contents.fileCopy()));
            doc.setDiskStamp(stamp);
            notes << (state == FileState::Unreadable ? Texts::RestoredFileUnreadableCopy.arg(name, reason)
                                                     : Texts::RestoredFileChanged.arg(name));
        } else {
            // The edits belong to a text that is no longer there: the journal
            // is kept until the user removes it.
            switch (state) {
            case FileState::Gone:
                prompts.showError(Texts::RestoredFileGone.arg(name));
                break;
            case FileState::Unreadable:
                prompts.showError(Texts::RestoredFileUnreadable.arg(name, reason));
                break;
            case FileState::Same: // read, but not as the text the edits were made on
                prompts.showError(Texts::RestoreReplayFailed.arg(name));
                break;
            case FileState::Changed:
                prompts.showError(Texts::RestoredFileDiffers.arg(name));
                break;
            }
            if (loaded || doc.length() > 0 || !DocumentText::isUntitled(documents.fileName())) {
                edit.setModified(false);
                documents.newDocument();
            }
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
        if (!Rtf::read(start.base, *rich)) {
            // Nothing half: the journal stays for another try.
            delete rich;
            prompts.showError(Texts::RestoreReplayFailed.arg(name));
            return;
        }
        rich->setUndoRedoEnabled(true);
        doc.adopt(rich);
        doc.setPlainFormat(start.format);
        doc.setReadAsRich(start.readAsRich);
        documents.setCurrentFile(start.fileName);
        break;
    }
    }
    if (TextBuffer *buffer = doc.buffer(); buffer && !contents.edits.empty()) {
        bool replayed;
        {
            Document::SilentEdit silent(doc);
            replayed = EditJournal::replay(contents, *buffer);
        }
        if (!replayed) {
            // Nothing half: the window goes back to a new document, and the
            // journal stays for another try.
            prompts.showError(Texts::RestoreReplayFailed.arg(name));
            edit.setModified(false);
            documents.newDocument();
            return;
        }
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
    // The window's own journal holds the text now; only then does the old
    // one go. When it cannot, the old one stays until the text is saved.
    if (windowJournal && !windowJournal->takeOver(std::move(taken), whole))
        notes << Texts::RestoredNotJournaled;
    if (!notes.isEmpty())
        statusBar.showMessage(notes.join(QStringLiteral("; ")), 30000);
    if (!windowJournal)
        taken->remove();
}

} // namespace JournalRestore
