// The journal of unsaved edits: what a document's edits write, read back and
// made again on the file's text; journals cut or damaged anywhere; the
// journals a start finds, bad ones among them; when a journal comes and goes.

#include "document/model/Document.h"
#include "document/model/DocumentFile.h"
#include "document/model/DocumentJournal.h"
#include "document/model/DocumentText.h"
#include "document/journal/EditJournal.h"
#include "document/disk/SafeSave.h"
#include "document/rtf/Rtf.h"
#include "document/text/TextBuffer.h"
#include "resources/Texts.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PlainText;

// One step of a user's: a replace, or Undo or Redo of the buffer.
struct Step {
    enum Kind { Replace, Undo, Redo } kind = Replace;
    qint64 position = 0;
    qint64 removed = 0;
    QString text;
};
Q_DECLARE_METATYPE(QList<Step>)

namespace {

Step rep(qint64 position, qint64 removed, const QString &text)
{
    return Step{Step::Replace, position, removed, text};
}
const Step Undo{Step::Undo, 0, 0, {}};
const Step Redo{Step::Redo, 0, 0, {}};

QByteArray encode(const QString &text, Encoding encoding, bool bom)
{
    QByteArray bytes;
    switch (encoding) {
    case Encoding::Utf8:
        bytes = (bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
        break;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        const bool be = encoding == Encoding::Utf16BE;
        bytes = be ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
        for (QChar c : text) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            bytes.append(be ? hi : lo);
            bytes.append(be ? lo : hi);
        }
        break;
    }
    case Encoding::Windows1251:
        for (QChar c : text)
            bytes.append(char(windows1251Byte(c.unicode())));
        break;
    }
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void apply(Document &doc, const Step &step)
{
    switch (step.kind) {
    case Step::Replace: {
        // A position of -k stands for the k-th line break of the text.
        qint64 position = step.position;
        if (position < 0) {
            const QString text = doc.text();
            position = -1;
            for (qint64 k = step.position; k < 0; ++k)
                position = text.indexOf(QLatin1Char('\n'), position + 1);
        }
        doc.replace(position, step.removed, step.text);
        break;
    }
    case Step::Undo:
        doc.buffer()->undo();
        break;
    case Step::Redo:
        doc.buffer()->redo();
        break;
    }
}

QString journalIn(const QString &folder)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.qjournal")}, QDir::Files);
    return names.size() == 1 ? QDir(folder).filePath(names.first()) : QString();
}

int journalsIn(const QString &folder)
{
    return int(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size());
}

// A journal over a text of the journal's own, with these edits.
QByteArray journalOver(const QString &base, const QList<Step> &edits)
{
    EditJournal::Start start;
    start.kind = EditJournal::Kind::OverText;
    start.fileName = Texts::UntitledName;
    start.length = base.size();
    for (QChar c : base) {
        start.base.append(char(c.unicode() & 0xFF));
        start.base.append(char(c.unicode() >> 8));
    }
    QByteArray bytes = EditJournal::encodeStart(start);
    for (const Step &e : edits)
        bytes += EditJournal::encodeEdit(e.position, e.removed, e.text);
    return bytes;
}

// A journal over a file, with a start record as a program of ours writes it.
QByteArray journalOverFile(const QString &name, qint64 length, const QList<Step> &edits)
{
    EditJournal::Start start;
    start.kind = EditJournal::Kind::OverFile;
    start.fileName = name;
    start.length = length;
    QByteArray bytes = EditJournal::encodeStart(start);
    for (const Step &e : edits)
        bytes += EditJournal::encodeEdit(e.position, e.removed, e.text);
    return bytes;
}

// Where a descriptor leads, as the system names it.
QString pathOf(int fd)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
}

// What the journal's writer calls, in order ("write PATH", "fdatasync
// PATH"); a write may be made to fail as on a full disk.
QStringList calls;
std::mutex callsMutex;
EditJournal::SystemCalls realCalls;
std::atomic<bool> diskFull{false};

ssize_t recordWrite(int fd, const void *data, size_t size)
{
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        calls << QStringLiteral("write ") + pathOf(fd);
    }
    if (diskFull) {
        // Part of the bytes fit, then the disk is full.
        const ssize_t part = realCalls.write(fd, data, std::min<size_t>(size, 3));
        if (part > 0 && size_t(part) < size)
            return part;
        errno = ENOSPC;
        return -1;
    }
    return realCalls.write(fd, data, size);
}

int recordFdatasync(int fd)
{
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        calls << QStringLiteral("fdatasync ") + pathOf(fd);
    }
    return realCalls.fdatasync(fd);
}

// Puts the test's own system calls into the journal's writer while it lives.
struct WatchedCalls {
    WatchedCalls()
    {
        realCalls = EditJournal::systemCalls();
        {
            std::lock_guard<std::mutex> lock(callsMutex);
            calls.clear();
        }
        diskFull = false;
        EditJournal::systemCalls() = {recordWrite, recordFdatasync};
    }
    ~WatchedCalls()
    {
        EditJournal::systemCalls() = realCalls;
        diskFull = false;
    }
    QStringList taken()
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        return calls;
    }
};

// Holds the journal writer's system calls on the files of one folder until
// the test lets each through, and notes those made on the test's own thread
// (never held there: the test would wait on itself).
struct HeldCalls {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline QString folder;
    static inline int arrived = 0;
    static inline int allowed = 0;
    static inline int waiting = 0;
    static inline bool open = false;
    static inline std::thread::id testThread;
    static inline QStringList onTestThread;
    static inline EditJournal::SystemCalls real;

    static void hold(const char *what, int fd)
    {
        const QString path = pathOf(fd);
        if (!path.startsWith(folder))
            return;
        std::unique_lock<std::mutex> lock(mutex);
        if (std::this_thread::get_id() == testThread) {
            onTestThread << QLatin1String(what) + path;
            return;
        }
        const int me = arrived++;
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [me] { return open || me < allowed; });
        --waiting;
    }
    static ssize_t write(int fd, const void *data, size_t size)
    {
        hold("write ", fd);
        return real.write(fd, data, size);
    }
    static int fdatasync(int fd)
    {
        hold("fdatasync ", fd);
        return real.fdatasync(fd);
    }

    explicit HeldCalls(const QString &heldFolder)
    {
        std::lock_guard<std::mutex> lock(mutex);
        folder = heldFolder + QLatin1Char('/');
        arrived = allowed = waiting = 0;
        open = false;
        testThread = std::this_thread::get_id();
        onTestThread.clear();
        real = EditJournal::systemCalls();
        EditJournal::systemCalls() = {write, fdatasync};
    }
    ~HeldCalls()
    {
        letAllThrough();
        EditJournal::systemCalls() = real;
    }
    // Whether `count` calls came to be held, within a deadline.
    bool arrivedAt(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [count] { return arrived >= count; });
    }
    void letOneThrough()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++allowed;
        changed.notify_all();
    }
    void letAllThrough()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Whether the writer is held now.
    bool holding()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return waiting > 0;
    }
    QStringList madeOnTestThread()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return onTestThread;
    }
};

// Makes a file or folder immutable while it lives (root ignores its mode).
class Immutable {
public:
    explicit Immutable(const QString &path) : m_path(path), m_on(chattr("+i")) {}
    ~Immutable() { release(); }
    bool ok() const { return m_on; }
    void release()
    {
        if (m_on)
            m_on = !chattr("-i");
    }

private:
    bool chattr(const char *flag) const
    {
        return QProcess::execute(QStringLiteral("chattr"), {QLatin1String(flag), m_path}) == 0;
    }
    QString m_path;
    bool m_on;
};

QStringList namedJournalsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.qjournal")}, QDir::Files | QDir::System | QDir::Hidden);
}

QString replayed(const EditJournal::Contents &contents)
{
    TextBuffer buffer;
    QString base;
    for (qsizetype i = 0; i + 1 < contents.start.base.size(); i += 2)
        base += QChar(quint8(contents.start.base[i]) | quint8(contents.start.base[i + 1]) << 8);
    buffer.setText(base, systemDefault());
    if (!EditJournal::replay(contents, buffer))
        return QStringLiteral("<not replayed>");
    return buffer.text();
}

} // namespace

class EditJournalTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void replayOnTheFile_data();
    void replayOnTheFile();
    void untitledAndRich();
    void fileCopy();
    void journalOfTheEarlierVersion();
    void cutOrDamagedAnywhere();
    void replayRefusesAnotherText();
    void journalComesAndGoes();
    void leftJournals();
    void folderUnusable();
    void badJournals();
    void extremeCounts_data();
    void extremeCounts();
    void namesRefused_data();
    void namesRefused();
    void everyWriteSynced();
    void fullDisk_data();
    void fullDisk();
    void fullTmpfs();
    void keyBeforeABlockedThread();
    void largestWholeText();
    void fifoInPlaceOfTheFile();
    void checksumOfTheFileRead();
    void fifoSwappedInWhileOpening();
    void madeAwayFromTheKeys();
    void folderRefusesNewFiles();
    void settledWhileMade();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
};

void EditJournalTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->filePath(QStringLiteral("state/Quendal"));
}

void EditJournalTest::replayOnTheFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("bom");
    QTest::addColumn<QList<Step>>("steps");

    struct Form {
        const char *name;
        Encoding encoding;
        bool bom;
        QString text;
    };
    const QList<Form> forms = {
        {"utf-8", Encoding::Utf8, false, QStringLiteral("Первая строка\nвторая 😀\nтретья\n")},
        {"utf-8 with mark, CR LF", Encoding::Utf8, true, QStringLiteral("один\r\nдва\r\nтри")},
        {"utf-16 le", Encoding::Utf16LE, true, QStringLiteral("alpha\nбета\ngamma 😀\n")},
        {"utf-16 be, CR", Encoding::Utf16BE, true, QStringLiteral("alpha\rбета\rgamma\r")},
        {"windows-1251", Encoding::Windows1251, false, QStringLiteral("Строка\r\nещё строка\r\nконец")},
        {"mixed breaks", Encoding::Utf8, false, QStringLiteral("lf\ncrlf\r\ncr\rend")},
    };
    struct Sequence {
        const char *name;
        QList<Step> steps;
    };
    const QList<Sequence> sequences = {
        {"insert", {rep(0, 0, QStringLiteral("Начало ")), rep(3, 0, QStringLiteral("x"))}},
        {"delete across a line end", {rep(3, 5, QString())}},
        {"replace across lines", {rep(2, 9, QStringLiteral("новое\nи ещё 😀"))}},
        {"type a line, join two",
         {rep(4, 0, QStringLiteral("\n")), rep(4, 1, QString()), rep(0, 0, QStringLiteral("ab\r\nc"))}},
        {"undo and redo",
         {rep(1, 0, QStringLiteral("A")), rep(5, 2, QStringLiteral("BC")), Undo, Redo, Undo, Undo, Redo}},
        {"undo the join of two lines", {rep(-1, 1, QString()), rep(-1, 1, QString()), Undo, Undo}},
        {"everything removed", {rep(0, 1000, QString()), rep(0, 0, QStringLiteral("z"))}},
    };
    for (const Form &f : forms)
        for (const Sequence &s : sequences)
            QTest::addRow("%s, %s", f.name, s.name) << f.text << int(f.encoding) << f.bom << s.steps;
}

// A document read from its file, edited, undone and redone: its journal
// made again on the file's text gives the same text, and saves to the same
// bytes.
void EditJournalTest::replayOnTheFile()
{
    QFETCH(QString, text);
    QFETCH(int, encoding);
    QFETCH(bool, bom);
    QFETCH(QList<Step>, steps);

    const QString name = m_dir->filePath(QStringLiteral("file.txt"));
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(encode(text, Encoding(encoding), bom));
    }
    Document doc;
    DocumentFile::load(doc, name);
    doc.setFileName(name);
    DocumentJournal journal(doc, m_folder);
    for (const Step &step : steps)
        apply(doc, step);
    journal.flushNow();

    const QString path = journalIn(m_folder);
    QVERIFY(!path.isEmpty());
    const EditJournal::Contents contents = EditJournal::parse(readAll(path));
    QVERIFY2(contents.valid, qPrintable(contents.problem));
    QVERIFY(!contents.damaged);
    QCOMPARE(contents.start.kind, EditJournal::Kind::OverFile);
    QCOMPARE(contents.start.fileName, QFileInfo(name).absoluteFilePath());
    QCOMPARE(contents.length, doc.length());

    Document restored;
    DocumentFile::load(restored, contents.start.fileName);
    QVERIFY(EditJournal::replay(contents, *restored.buffer()));
    QCOMPARE(restored.text(), doc.text());
    // Breaks put back by an undo take the file's first break in a restored
    // text, so only a file of one kind of break saves to the same bytes.
    // A break that an undo brought back after a join is kept as it was
    // read; made again, it is a break typed in, with the file's first break.
    // Only a file of mixed breaks can tell the two apart.
    const bool mixed = text.contains(QStringLiteral("\r\n")) && text.count(u'\n') != text.count(QStringLiteral("\r\n"));
    const bool undoneJoin = std::any_of(steps.begin(), steps.end(), [](const Step &s) { return s.kind == Step::Undo; })
        && steps.first().position < 0;
    if (mixed && undoneJoin)
        QVERIFY(restored.buffer()->bytes(doc.plainFormat()) != doc.buffer()->bytes(doc.plainFormat()));
    else
        QCOMPARE(restored.buffer()->bytes(doc.plainFormat()), doc.buffer()->bytes(doc.plainFormat()));
    // The restore is one step of the undo history, back to the file's text.
    if (!contents.edits.empty()) {
        restored.buffer()->undo();
        QCOMPARE(restored.text(), text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n'));
    }
}

// A document without a file keeps its starting text in the journal; a rich
// one is kept in snapshots, a few seconds after its last change.
void EditJournalTest::untitledAndRich()
{
    {
        Document doc;
        doc.setPlainText(QStringLiteral("начало\n"));
        DocumentJournal journal(doc, m_folder);
        doc.replace(7, 0, QStringLiteral("дальше 😀"));
        doc.replace(0, 1, QStringLiteral("Н"));
        journal.flushNow();
        const EditJournal::Contents contents = EditJournal::parse(readAll(journalIn(m_folder)));
        QCOMPARE(contents.start.kind, EditJournal::Kind::OverText);
        QCOMPARE(contents.start.fileName, Texts::UntitledName);
        QCOMPARE(replayed(contents), doc.text());
        QCOMPARE(contents.length, doc.length());
    }
    QCOMPARE(journalsIn(m_folder), 0);

    Document doc;
    QTextDocument *rich = Document::newTextDocument();
    rich->setPlainText(QStringLiteral("жирный"));
    doc.adopt(rich);
    DocumentJournal journal(doc, m_folder);
    QTextCursor c(rich);
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral(" текст"));
    doc.setModified(true);
    QCOMPARE(journalsIn(m_folder), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!journalIn(m_folder).isEmpty(), DocumentJournal::SnapshotDelayMs + 5000);
    const EditJournal::Contents contents = EditJournal::parse(readAll(journalIn(m_folder)));
    QCOMPARE(contents.start.kind, EditJournal::Kind::RichSnapshot);
    QTextDocument back;
    QVERIFY(Rtf::read(contents.start.base, back));
    QCOMPARE(back.toPlainText(), QStringLiteral("жирный текст"));
}

// A small file is copied into the journal of its edits, but only while it
// is still the version the edits were made on.
void EditJournalTest::fileCopy()
{
    const QString name = m_dir->filePath(QStringLiteral("small.txt"));
    const QByteArray bytes = encode(QStringLiteral("строка\r\n"), Encoding::Windows1251, false);
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    {
        Document doc;
        DocumentFile::load(doc, name);
        doc.setFileName(name);
        DocumentJournal journal(doc, m_folder);
        doc.replace(0, 0, QStringLiteral("x"));
        journal.flushNow();
        const EditJournal::Contents c = EditJournal::parse(readAll(journal.path()));
        QVERIFY(c.valid && !c.damaged);
        QVERIFY(c.hasFileCopy());
        QCOMPARE(c.fileCopy(), bytes);
        QCOMPARE(int(c.edits.size()), 1);
        TextBuffer fromCopy;
        fromCopy.setBytes(c.fileCopy(), c.start.format);
        QVERIFY(EditJournal::replay(c, fromCopy));
        QCOMPARE(fromCopy.text(), doc.text());
    }
    {
        Document doc;
        DocumentFile::load(doc, name);
        doc.setFileName(name);
        DocumentJournal journal(doc, m_folder);
        // Another program writes the file before the first edit.
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(bytes.size(), 'z'));
        f.close();
        doc.replace(0, 0, QStringLiteral("x"));
        journal.flushNow();
        const EditJournal::Contents c = EditJournal::parse(readAll(journal.path()));
        QVERIFY(c.valid && !c.damaged);
        QVERIFY(!c.hasFileCopy());
    }
}

// A journal the version before the XXH3 checksum left behind (a file's
// edits, the program killed; its records summed with XXH64) is read and
// replayed as it was written; a byte changed anywhere in it is still seen.
// Its file checksum cannot vouch for the file now: the file then counts as
// changed, and the journal's copy of it holds the text the edits belong to.
void EditJournalTest::journalOfTheEarlierVersion()
{
    QFile f(QStringLiteral(QUENDAL_TEST_DATA "/journal/earlier-xxh64.qjournal"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    QVERIFY(whole.startsWith("QJOURNL1"));
    const EditJournal::Contents c = EditJournal::parse(whole);
    QVERIFY(c.valid && !c.damaged);
    QCOMPARE(c.start.kind, EditJournal::Kind::OverFile);
    QCOMPARE(c.start.fileName, QStringLiteral("/tmp/st/j/notes.txt"));
    const QByteArray file = QStringLiteral("первая строка\nsecond line\n").toUtf8();
    QVERIFY(c.hasFileCopy());
    QCOMPARE(c.fileCopy(), file);
    TextBuffer fromCopy;
    fromCopy.setBytes(c.fileCopy(), c.start.format);
    QVERIFY(EditJournal::replay(c, fromCopy));
    QCOMPARE(fromCopy.text(), QStringLiteral("Hello, первая строка\nend\nsecond line\n"));
    QVERIFY(c.start.stamp.hasChecksum);
    QVERIFY(c.start.stamp.checksum != DiskFile::Checksum::of(file));

    for (qsizetype at = 0; at < whole.size(); ++at) {
        QByteArray damaged = whole;
        damaged[at] = char(damaged[at] ^ 0x5A);
        const EditJournal::Contents d = EditJournal::parse(damaged);
        QVERIFY2(!d.valid || d.damaged, qPrintable(QString::number(at)));
    }
}

// A journal cut at any byte, or with any byte changed, reads back as a
// prefix of its edits, and never fails.
void EditJournalTest::cutOrDamagedAnywhere()
{
    const QString base = QStringLiteral("abc\nдве\n");
    const QList<Step> edits = {rep(0, 0, QStringLiteral("X")), rep(4, 2, QStringLiteral("😀\n")), rep(1, 0, QString()),
                               rep(0, 3, QStringLiteral("Ё")), rep(2, 2, QStringLiteral("длинная вставка"))};
    QStringList texts{base}; // the text after each number of edits
    {
        QString t = base;
        for (const Step &e : edits) {
            t.replace(e.position, e.removed, e.text);
            texts << t;
        }
    }
    const QByteArray whole = journalOver(base, edits);
    const EditJournal::Contents all = EditJournal::parse(whole);
    QVERIFY(all.valid && !all.damaged);
    QCOMPARE(replayed(all), texts.last());
    const qsizetype startEnd = journalOver(base, {}).size();

    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        const EditJournal::Contents c = EditJournal::parse(whole.left(cut));
        QCOMPARE(c.valid, cut >= startEnd);
        QCOMPARE(c.damaged, cut != whole.size() && c.wholeSize != cut);
        if (!c.valid)
            continue;
        QCOMPARE(replayed(c), texts.at(int(c.edits.size())));
        QCOMPARE(c.length, texts.at(int(c.edits.size())).size());
    }
    for (qsizetype at = 0; at < whole.size(); ++at) {
        QByteArray damaged = whole;
        damaged[at] = char(damaged[at] ^ 0x5A);
        const EditJournal::Contents c = EditJournal::parse(damaged);
        QVERIFY(c.valid == (at >= startEnd));
        if (c.valid) {
            QVERIFY(c.damaged);
            QCOMPARE(replayed(c), texts.at(int(c.edits.size())));
        }
    }
    // Garbage, and edits that point outside the text.
    QVERIFY(!EditJournal::parse(QByteArray(4096, '\xFF')).valid);
    QVERIFY(!EditJournal::parse(QByteArray()).valid);
    const EditJournal::Contents outside = EditJournal::parse(journalOver(base, {rep(1, 0, "a"), rep(20, 0, "b")}));
    QVERIFY(outside.valid && outside.damaged);
    QCOMPARE(int(outside.edits.size()), 1);
    const EditJournal::Contents negative = EditJournal::parse(journalOver(base, {rep(2, -1, "a")}));
    QVERIFY(negative.valid && negative.damaged && negative.edits.empty());
}

// Edits of one text are never made on another.
void EditJournalTest::replayRefusesAnotherText()
{
    const EditJournal::Contents c = EditJournal::parse(journalOver(QStringLiteral("abc"), {rep(3, 0, "d")}));
    TextBuffer other;
    other.setText(QStringLiteral("abcdef"), systemDefault());
    QVERIFY(!EditJournal::replay(c, other));
    QCOMPARE(other.text(), QStringLiteral("abcdef"));
}

// No journal until the first change; the folder and the journal are the
// user's alone; the journal goes with a save or load (settled), with the
// text the user let go, and with a normal end.
void EditJournalTest::journalComesAndGoes()
{
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFileDevice::Permissions(0x7755));
    auto doc = std::make_unique<Document>();
    auto journal = std::make_unique<DocumentJournal>(*doc, m_folder);
    QCOMPARE(journalsIn(m_folder), 0);
    doc->replace(0, 0, QStringLiteral("a"));
    journal->flushNow(); // made by the background writer
    const QString path = journalIn(m_folder);
    QVERIFY(!path.isEmpty());
    QCOMPARE(journal->path(), path);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(m_folder).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);

    // Saved or read: gone, and back at the next change.
    doc->markSettled();
    QCOMPARE(journalsIn(m_folder), 0);
    doc->replace(0, 0, QStringLiteral("b"));
    journal->flushNow();
    QCOMPARE(journalsIn(m_folder), 1);

    // A new text (the old one let go): gone.
    doc->setPlainText(QStringLiteral("new"));
    QCOMPARE(journalsIn(m_folder), 0);
    doc->replace(0, 0, QStringLiteral("c"));
    journal->flushNow();
    // The text came from somewhere other than a settle: kept whole.
    const EditJournal::Contents c = EditJournal::parse(readAll(journalIn(m_folder)));
    QCOMPARE(c.start.kind, EditJournal::Kind::OverText);
    QCOMPARE(replayed(c), QStringLiteral("cnew"));

    // A load the user cancels gives the old text back, journal and all.
    doc->holdPrevious();
    doc->setPlainText(QStringLiteral("loading"));
    QCOMPARE(journalsIn(m_folder), 1);
    doc->restorePrevious();
    doc->replace(4, 0, QStringLiteral("!"));
    journal->flushNow();
    QCOMPARE(replayed(EditJournal::parse(readAll(journalIn(m_folder)))), QStringLiteral("cnew!"));

    // Two journals of one program are two files; a normal end removes them.
    Document second;
    DocumentJournal secondJournal(second, m_folder);
    second.replace(0, 0, QStringLiteral("x"));
    secondJournal.flushNow();
    QCOMPARE(journalsIn(m_folder), 2);
    journal.reset();
    QCOMPARE(journalsIn(m_folder), 1);
}

// The journals of running programs are left alone; those of programs that
// are gone are listed with what the question needs, and removed on request.
void EditJournalTest::leftJournals()
{
    auto doc = std::make_unique<Document>();
    DocumentJournal journal(*doc, m_folder);
    doc->replace(0, 0, QStringLiteral("живой"));
    journal.flushNow();
    QVERIFY(EditJournal::findLeft(m_folder).isEmpty());
    EditJournal::Taken live(journal.path());
    QVERIFY(!live.left().problem.isEmpty());

    // A journal whose program is gone: its lock went with it.
    QString reason;
    const QByteArray bytes = journalOver(QStringLiteral("abc"), {rep(3, 0, QStringLiteral("defg"))});
    {
        std::unique_ptr<EditJournal::File> dead = EditJournal::File::create(m_folder, bytes, &reason);
        QVERIFY2(dead, qPrintable(reason));
        // A program that died leaves its journal behind; here the file is
        // closed without being removed.
    }
    const QList<EditJournal::Left> left = EditJournal::findLeft(m_folder);
    QCOMPARE(left.size(), 1);
    QVERIFY(left[0].problem.isEmpty());
    QCOMPARE(left[0].contents.length, 7);
    QCOMPARE(left[0].contents.start.fileName, Texts::UntitledName);
    QVERIFY(left[0].lastChange.isValid());
    {
        EditJournal::Taken taken(left[0].path);
        QVERIFY(taken.left().problem.isEmpty());
        QCOMPARE(replayed(taken.left().contents), QStringLiteral("abcdefg"));
        // Taken for a restore: no other program lists it meanwhile.
        QVERIFY(EditJournal::findLeft(m_folder).isEmpty());
    }
    QVERIFY(EditJournal::removeLeft(left[0].path));
    QVERIFY(EditJournal::findLeft(m_folder).isEmpty());
    QCOMPARE(journalsIn(m_folder), 1); // the live one
}

// A journal that cannot be written leaves the document as it is and says
// so once.
void EditJournalTest::folderUnusable()
{
    const QString notAFolder = m_dir->filePath(QStringLiteral("file"));
    {
        QFile f(notAFolder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    Document doc;
    DocumentJournal journal(doc, notAFolder);
    QStringList reasons;
    connect(&journal, &DocumentJournal::failed, this, [&](const QString &reason) { reasons << reason; });
    doc.replace(0, 0, QStringLiteral("a"));
    doc.replace(1, 0, QStringLiteral("b"));
    journal.flushNow();
    QCOMPARE(doc.text(), QStringLiteral("ab"));
    QCOMPARE(reasons.size(), 1);
    QVERIFY(!reasons.first().isEmpty());
    QVERIFY(journal.path().isEmpty());
}

// Journals that are not what they should be are listed with the reason and
// never read as journals; a start never blocks or fails on them.
void EditJournalTest::badJournals()
{
    QString reason;
    const int folderFd = SafeSave::openPrivateFolder(m_folder, &reason);
    QVERIFY2(folderFd >= 0, qPrintable(reason));
    ::close(folderFd);
    const QDir dir(m_folder);
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const QByteArray good = journalOver(QStringLiteral("abc"), {rep(0, 0, QStringLiteral("x"))});
    write(QStringLiteral("garbage.qjournal"), QByteArray(1000, 'g'));
    write(QStringLiteral("cut.qjournal"), good.left(20));
    write(QStringLiteral("good.qjournal"), good);
    write(QStringLiteral("damaged.qjournal"), good + QByteArray("\x05\0\0\0Ezz"));
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.qjournal"))).constData(), 0600) == 0);
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("good.qjournal")), dir.filePath(QStringLiteral("link.qjournal"))));
    {
        QFile huge(dir.filePath(QStringLiteral("huge.qjournal")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        huge.write(good);
        QVERIFY(huge.resize(EditJournal::SizeLimit + 1)); // sparse
    }
    const bool root = ::geteuid() == 0;
    if (root) {
        write(QStringLiteral("foreign.qjournal"), good);
        QVERIFY(::chown(QFile::encodeName(dir.filePath(QStringLiteral("foreign.qjournal"))).constData(), 65534, 65534)
                == 0);
    }
    // Left by a program that died while making a journal: cleared away.
    write(QStringLiteral(".new-1-1-0"), QByteArray("QJOURNL1"));

    QHash<QString, EditJournal::Left> byName;
    for (const EditJournal::Left &l : EditJournal::findLeft(m_folder))
        byName.insert(QFileInfo(l.path).fileName(), l);
    QCOMPARE(byName.size(), root ? 8 : 7);
    QVERIFY(byName[QStringLiteral("good.qjournal")].problem.isEmpty());
    QVERIFY(byName[QStringLiteral("damaged.qjournal")].problem.isEmpty());
    QVERIFY(byName[QStringLiteral("damaged.qjournal")].contents.damaged);
    QCOMPARE(byName[QStringLiteral("garbage.qjournal")].problem, Texts::JournalNotAJournal);
    QCOMPARE(byName[QStringLiteral("cut.qjournal")].problem, Texts::JournalCut);
    QCOMPARE(byName[QStringLiteral("huge.qjournal")].problem, Texts::JournalTooLarge);
    QCOMPARE(byName[QStringLiteral("link.qjournal")].problem, Texts::JournalIsALink);
    QCOMPARE(byName[QStringLiteral("fifo.qjournal")].problem, Texts::IsANamedPipe);
    for (const char *name : {"garbage.qjournal", "cut.qjournal", "huge.qjournal", "link.qjournal", "fifo.qjournal"})
        QVERIFY2(byName[QLatin1String(name)].removable, name);
    if (root) {
        QCOMPARE(byName[QStringLiteral("foreign.qjournal")].problem, Texts::JournalNotOwned);
        QVERIFY(!byName[QStringLiteral("foreign.qjournal")].removable);
        QVERIFY(!EditJournal::removeLeft(dir.filePath(QStringLiteral("foreign.qjournal"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("foreign.qjournal"))));
    }
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral(".new-1-1-0"))));
    // Removing a link removes the link, not what it points to.
    QVERIFY(EditJournal::removeLeft(dir.filePath(QStringLiteral("link.qjournal"))));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("good.qjournal"))));
    QVERIFY(EditJournal::removeLeft(dir.filePath(QStringLiteral("fifo.qjournal"))));

    // A folder of someone else's is not used.
    if (root) {
        const QString other = m_dir->filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        QVERIFY(::chown(QFile::encodeName(other).constData(), 65534, 65534) == 0);
        QVERIFY(SafeSave::openPrivateFolder(other, &reason) < 0);
        QCOMPARE(reason, Texts::CopyFolderNotOwned);
        QString why;
        QVERIFY(!EditJournal::File::create(other, good, &why));
    }
}

void EditJournalTest::extremeCounts_data()
{
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("edits");
    QTest::addColumn<qint64>("length");

    constexpr qint64 Max = std::numeric_limits<qint64>::max();
    const QString eight = QStringLiteral("abcdefgh");
    auto ownText = [](qint64 claimed) {
        EditJournal::Start start;
        start.kind = EditJournal::Kind::OverText;
        start.fileName = Texts::UntitledName;
        start.length = claimed;
        start.base = QByteArray("a\0", 2);
        return EditJournal::encodeStart(start);
    };
    QTest::addRow("100 removed at 2 of 8") << journalOver(eight, {rep(2, 100, QString())}) << true << 0 << qint64(8);
    QTest::addRow("a good edit, then 8 removed at 2 of 9")
        << journalOver(eight, {rep(0, 0, "x"), rep(2, 8, QString()), rep(0, 0, "y")}) << true << 1 << qint64(9);
    QTest::addRow("position past the end") << journalOver(eight, {rep(9, 0, "x")}) << true << 0 << qint64(8);
    QTest::addRow("position at the largest count") << journalOver(eight, {rep(Max, 0, "x")}) << true << 0 << qint64(8);
    QTest::addRow("the largest count removed") << journalOver(eight, {rep(0, Max, QString())}) << true << 0 << qint64(8);
    QTest::addRow("position and count past the largest")
        << journalOver(eight, {rep(4, Max - 2, QString())}) << true << 0 << qint64(8);
    QTest::addRow("smallest count removed") << journalOver(eight, {rep(4, -Max - 1, QString())}) << true << 0
                                            << qint64(8);
    QTest::addRow("file of the largest count, text put in")
        << journalOverFile(QStringLiteral("/tmp/a.txt"), Max, {rep(0, 0, "x")}) << false << 0 << qint64(0);
    QTest::addRow("file at the limit, text put in")
        << journalOverFile(QStringLiteral("/tmp/a.txt"), EditJournal::LengthLimit, {rep(0, 0, "x")}) << true << 0
        << EditJournal::LengthLimit;
    QTest::addRow("file at the limit, text replaced")
        << journalOverFile(QStringLiteral("/tmp/a.txt"), EditJournal::LengthLimit, {rep(5, 1, "x")}) << true << 1
        << EditJournal::LengthLimit;
    QTest::addRow("own text said to be 2^62 + 1 long") << ownText((qint64(1) << 62) + 1) << false << 0 << qint64(0);
    QTest::addRow("own text said to be the largest count") << ownText(Max) << false << 0 << qint64(0);
    QTest::addRow("own text said to be 1 long") << ownText(1) << true << 0 << qint64(1);
}

// Counts at any extreme, each with a correct checksum, are refused as
// damage before any sum is made of them: nothing of such a record applies.
void EditJournalTest::extremeCounts()
{
    QFETCH(QByteArray, journal);
    QFETCH(bool, valid);
    QFETCH(int, edits);
    QFETCH(qint64, length);

    const EditJournal::Contents c = EditJournal::parse(journal);
    QCOMPARE(c.valid, valid);
    if (!valid)
        return;
    QCOMPARE(int(c.edits.size()), edits);
    QCOMPARE(c.length, length);
    const bool whole = journal.size() == c.wholeSize;
    QCOMPARE(c.damaged, !whole);
    if (c.start.kind == EditJournal::Kind::OverText && c.start.length < 100) {
        const QString text = replayed(c);
        QCOMPARE(text.size(), length);
    }
}

void EditJournalTest::namesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::addRow("relative, upward") << "../../x" << false;
    QTest::addRow("relative") << "x.txt" << false;
    QTest::addRow("absolute, with ..") << "/home/u/../../etc/passwd" << false;
    QTest::addRow("absolute, with .") << "/home/./u.txt" << false;
    QTest::addRow("absolute, doubled slash") << "/home//u.txt" << false;
    QTest::addRow("empty") << "" << false;
    QTest::addRow("a folder") << "/home/u/" << false;
    QTest::addRow("absolute") << "/home/u/письмо.txt" << true;
    QTest::addRow("absolute, line breaks in it") << "/home/u/a\nНе восстановить \"b\": c.txt" << true;
    QTest::addRow("the new document's") << Texts::UntitledName << true;
}

// A journal names its document by an absolute path or as the new document;
// anything else is refused with the reason, never taken as the name.
void EditJournalTest::namesRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    EditJournal::Start start;
    start.kind = EditJournal::Kind::OverText;
    start.fileName = name;
    start.length = 3;
    start.base = QByteArray("a\0b\0c\0", 6);
    const EditJournal::Contents c = EditJournal::parse(EditJournal::encodeStart(start));
    QCOMPARE(c.valid, valid);
    QCOMPARE(c.problem, valid ? QString() : Texts::JournalBadName);
    if (valid)
        QCOMPARE(c.start.fileName, name);
    if (!DocumentText::isUntitled(name)) {
        const EditJournal::Contents f = EditJournal::parse(journalOverFile(name, 3, {}));
        QCOMPARE(f.valid, valid);
    }
}

// Whatever the writer writes to a journal is synced before it counts as
// written: each flush ends with fdatasync of that journal.
void EditJournalTest::everyWriteSynced()
{
    WatchedCalls watched;
    Document doc;
    DocumentJournal journal(doc, m_folder);
    for (int round = 0; round < 3; ++round) {
        doc.replace(doc.length(), 0, QStringLiteral("ab"));
        doc.replace(0, 1, QStringLiteral("Ж"));
        journal.flushNow();
        const QString path = QFileInfo(journal.path()).canonicalFilePath();
        QStringList mine;
        for (const QString &call : watched.taken())
            if (call.endsWith(QLatin1Char(' ') + path))
                mine << call.section(QLatin1Char(' '), 0, 0);
        QVERIFY2(mine.contains(QStringLiteral("write")), qPrintable(mine.join(QLatin1Char(','))));
        QCOMPARE(mine.last(), QStringLiteral("fdatasync"));
        QVERIFY(mine.count(QStringLiteral("fdatasync")) >= round + 1);
    }
    QCOMPARE(replayed(EditJournal::parse(readAll(journal.path()))), doc.text());
}

void EditJournalTest::fullDisk_data()
{
    QTest::addColumn<bool>("atFirstEdit");
    QTest::addRow("while typing") << false;
    QTest::addRow("at the first edit") << true;
}

// Writes that fail as on a full disk are seen: one warning, a journal that
// holds only whole records meanwhile, and once writing works again a journal
// started afresh that gives the window's text exactly.
void EditJournalTest::fullDisk()
{
    QFETCH(bool, atFirstEdit);
    WatchedCalls watched;
    Document doc;
    doc.setPlainText(QStringLiteral("hello world"));
    doc.markSettled();
    DocumentJournal journal(doc, m_folder);
    QStringList reasons;
    connect(&journal, &DocumentJournal::failed, this, [&](const QString &reason) { reasons << reason; });
    if (!atFirstEdit) {
        doc.replace(5, 0, QStringLiteral(","));
        journal.flushNow();
    }
    const QString before = doc.text();
    diskFull = true;
    doc.replace(0, 0, QStringLiteral("XXXX "));
    journal.flushNow();
    QTRY_COMPARE(reasons.size(), 1);
    QCOMPARE(reasons.first(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    doc.replace(10, 0, QStringLiteral("YYY"));
    journal.flushNow();
    // Meanwhile: whole records only, the text as it was before the disk filled.
    if (atFirstEdit) {
        QCOMPARE(journalsIn(m_folder), 0);
    } else {
        const EditJournal::Contents c = EditJournal::parse(readAll(journal.path()));
        QVERIFY(c.valid);
        QVERIFY(!c.damaged);
        QCOMPARE(replayed(c), QStringLiteral("hello, world"));
        QCOMPARE(before, QStringLiteral("hello, world"));
    }
    diskFull = false;
    doc.replace(doc.length(), 0, QStringLiteral("!"));
    // Started afresh from the text as it stands, within the retry delay.
    QTRY_VERIFY_WITH_TIMEOUT(!journal.path().isEmpty()
                                 && replayed(EditJournal::parse(readAll(journal.path()))) == doc.text(),
                             DocumentJournal::RetryDelayMs + 5000);
    doc.replace(0, 4, QStringLiteral("Z"));
    journal.flushNow();
    const EditJournal::Contents c = EditJournal::parse(readAll(journal.path()));
    QVERIFY(c.valid && !c.damaged);
    QCOMPARE(replayed(c), doc.text());
    QCOMPARE(doc.text(), atFirstEdit ? QStringLiteral("Z helloYYY world!") : QStringLiteral("Z helloYYY, world!"));
    QCOMPARE(reasons.size(), 1);
    QCOMPARE(journalsIn(m_folder), 1);
}

// The same on a real file system that fills up: a small tmpfs as the
// journal's folder, filled at the first edit and again while typing.
void EditJournalTest::fullTmpfs()
{
    const QString mountPoint = m_dir->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    const QByteArray point = QFile::encodeName(mountPoint);
    if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=512k,mode=0700") != 0)
        QSKIP(qPrintable(QStringLiteral("a tmpfs cannot be mounted here (%1): the full disk is tested through the "
                                        "writer's system calls only")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    struct Unmount {
        QByteArray point;
        ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
    } unmount{point};
    const QString folder = QDir(mountPoint).filePath(QStringLiteral("Quendal"));
    QString reason;
    const int folderFd = SafeSave::openPrivateFolder(folder, &reason);
    QVERIFY2(folderFd >= 0, qPrintable(reason));
    ::close(folderFd);
    const QString fillerName = QDir(mountPoint).filePath(QStringLiteral("filler"));
    auto fill = [&] {
        QFile filler(fillerName);
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("f", 1) == 1) {
        }
    };

    Document doc;
    DocumentJournal journal(doc, folder);
    QStringList reasons;
    connect(&journal, &DocumentJournal::failed, this, [&](const QString &why) { reasons << why; });
    fill();
    // Full at the first edit: a warning (once the background writer tried
    // to make the journal), no journal.
    doc.replace(0, 0, QStringLiteral("первая правка "));
    QTRY_COMPARE(reasons.size(), 1);
    doc.replace(0, 0, QString(3000, QLatin1Char('x')));
    QCOMPARE(journalsIn(folder), 0);
    QVERIFY(QFile::remove(fillerName));
    doc.replace(0, 0, QStringLiteral("ещё "));
    QTRY_VERIFY_WITH_TIMEOUT(!journal.path().isEmpty()
                                 && replayed(EditJournal::parse(readAll(journal.path()))) == doc.text(),
                             DocumentJournal::RetryDelayMs + 5000);

    // Full while typing: a warning again, the journal holds whole records.
    fill();
    for (int i = 0; i < 200; ++i)
        doc.replace(i % 7, 0, QString(50, QChar(u'ж')));
    journal.flushNow();
    QTRY_COMPARE(reasons.size(), 2);
    const EditJournal::Contents meanwhile = EditJournal::parse(readAll(journal.path()));
    QVERIFY(meanwhile.valid);
    QVERIFY(!meanwhile.damaged);
    QVERIFY(doc.text().endsWith(replayed(meanwhile).right(30)));
    QVERIFY(QFile::remove(fillerName));
    doc.replace(0, 0, QStringLiteral("после "));
    QTRY_VERIFY_WITH_TIMEOUT(replayed(EditJournal::parse(readAll(journal.path()))) == doc.text(),
                             DocumentJournal::RetryDelayMs + 5000);
    doc.replace(3, 2, QStringLiteral("Ы"));
    journal.flushNow();
    const EditJournal::Contents after = EditJournal::parse(readAll(journal.path()));
    QVERIFY(after.valid && !after.damaged);
    QCOMPARE(replayed(after), doc.text());
    QCOMPARE(reasons.size(), 2);
}

// An edit reaches the disk about a second after it was made, even when the
// thread that made it is blocked meanwhile (a long save, a slow dialog):
// what a kill at that moment leaves holds it.
void EditJournalTest::keyBeforeABlockedThread()
{
    Document doc;
    DocumentJournal journal(doc, m_folder);
    doc.replace(0, 0, QStringLiteral("k"));
    doc.replace(1, 0, QStringLiteral("e"));
    const QString path = journal.path();
    QVERIFY(!path.isEmpty());
    // Blocked, with no event handled, for several seconds.
    QThread::msleep(DocumentJournal::FlushDelayMs + 2500);
    const EditJournal::Contents c = EditJournal::parse(readAll(path));
    QVERIFY(c.valid && !c.damaged);
    QCOMPARE(replayed(c), QStringLiteral("ke"));
}

// A text of exactly the largest length kept whole is journaled, both as a
// new text and as the base of a settled one.
void EditJournalTest::largestWholeText()
{
    Document doc;
    doc.setPlainText(QString(EditJournal::WholeTextLimit, QLatin1Char('a')));
    DocumentJournal journal(doc, m_folder);
    doc.replace(5, 1, QStringLiteral("b"));
    journal.flushNow();
    QVERIFY2(!journal.path().isEmpty(), "a text of 67,108,864 characters is not journaled");
    {
        const EditJournal::Contents c = EditJournal::parse(readAll(journal.path()));
        QVERIFY(c.valid && !c.damaged);
        QCOMPARE(c.start.length, EditJournal::WholeTextLimit);
        QCOMPARE(c.length, EditJournal::WholeTextLimit);
    }
    doc.markSettled();
    QVERIFY(journal.path().isEmpty());
    doc.replace(7, 1, QStringLiteral("c"));
    journal.flushNow();
    QVERIFY2(!journal.path().isEmpty(), "a settled text of 67,108,864 characters is not journaled");
    const EditJournal::Contents c = EditJournal::parse(readAll(journal.path()));
    QVERIFY(c.valid && !c.damaged);
    QCOMPARE(c.start.kind, EditJournal::Kind::OverText);
    QCOMPARE(c.start.length, EditJournal::WholeTextLimit);
    QCOMPARE(int(c.edits.size()), 1);
    QCOMPARE(c.inserted(c.edits.front()), QStringLiteral("c"));
}

// A FIFO put in place of the file the edits are made on is never read or
// waited on: the journal goes on without a copy.
void EditJournalTest::fifoInPlaceOfTheFile()
{
    const QString name = m_dir->filePath(QStringLiteral("f.txt"));
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("content\n");
    }
    Document doc;
    DocumentFile::load(doc, name);
    doc.setFileName(name);
    DocumentJournal journal(doc, m_folder);
    const QString fifo = m_dir->filePath(QStringLiteral("fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(::rename(QFile::encodeName(fifo).constData(), QFile::encodeName(name).constData()) == 0);
    doc.replace(0, 0, QStringLiteral("x"));
    journal.flushNow();
    const EditJournal::Contents c = EditJournal::parse(readAll(journal.path()));
    QVERIFY(c.valid && !c.damaged);
    QVERIFY(!c.hasFileCopy());
    QVERIFY(!c.hasFileChecksum);
    QCOMPARE(int(c.edits.size()), 1);
}

// A small file read when its times already vouch for it gets no checksum
// from the loader; the journal takes one of the same bytes after the first
// edit, and a copy, so that a restore can tell the file's content. A file
// too large to copy has its checksum taken by the loader as it reads, and
// the journal keeps that one without reading the file again.
void EditJournalTest::checksumOfTheFileRead()
{
    const QString small = m_dir->filePath(QStringLiteral("small.txt"));
    const QString large = m_dir->filePath(QStringLiteral("large.txt"));
    QByteArray smallBytes("строка\nещё одна\n");
    QByteArray largeBytes(EditJournal::FileCopyLimit + 4096, 'w');
    for (qsizetype i = 80; i < largeBytes.size(); i += 81)
        largeBytes[i] = '\n';
    for (const auto &[name, bytes] : {std::pair{small, smallBytes}, std::pair{large, largeBytes}}) {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Read when the last change is over a second old.
    QThread::msleep(1200);
    for (const auto &[name, bytes] : {std::pair{small, smallBytes}, std::pair{large, largeBytes}}) {
        Document doc;
        DocumentFile::load(doc, name);
        doc.setFileName(name);
        const bool large = bytes.size() > EditJournal::FileCopyLimit;
        QCOMPARE(doc.diskStamp().hasChecksum, large);
        if (large)
            QCOMPARE(doc.diskStamp().checksum, DiskFile::Checksum::of(bytes));
        DocumentJournal journal(doc, m_folder);
        doc.replace(1, 0, QStringLiteral("x"));
        journal.flushNow();
        const EditJournal::Contents c = EditJournal::parse(readAll(journal.path()));
        QVERIFY(c.valid && !c.damaged);
        QCOMPARE(c.hasFileChecksum, !large);
        if (!large)
            QCOMPARE(c.fileChecksum, DiskFile::Checksum::of(bytes));
        QCOMPARE(c.hasFileCopy(), !large);
        QCOMPARE(c.knownChecksum(), std::optional<quint64>(DiskFile::Checksum::of(bytes)));
        QCOMPARE(int(c.edits.size()), 1);
    }
}

// The files the journal and the restore read are opened only when they are
// regular files, looked at again once open: a FIFO renamed over the file
// between the look and the open is refused, never read or waited on.
void EditJournalTest::fifoSwappedInWhileOpening()
{
    const QString name = m_dir->filePath(QStringLiteral("swapped.txt"));
    const QByteArray nameBytes = QFile::encodeName(name);
    const QByteArray fifo = QFile::encodeName(m_dir->filePath(QStringLiteral("next-fifo")));
    const QByteArray regular = QFile::encodeName(m_dir->filePath(QStringLiteral("next-file")));
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("text");
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            if (::mkfifo(fifo.constData(), 0600) == 0)
                ::rename(fifo.constData(), nameBytes.constData());
            const int fd = ::open(regular.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) {
                (void)!::write(fd, "text", 4);
                ::close(fd);
                ::rename(regular.constData(), nameBytes.constData());
            }
        }
    });
    int opened = 0;
    int notRegular = 0;
    // Enough opens that the swap falls between a look and an open many times.
    QDeadlineTimer deadline(30000);
    while (opened < 3000 && !deadline.hasExpired()) {
        QString reason;
        const int fd = DiskFile::openRegular(name, &reason);
        if (fd < 0)
            continue;
        ++opened;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            ++notRegular;
        ::close(fd);
    }
    stop = true;
    swapper.join();
    QVERIFY(opened > 0);
    QCOMPARE(notRegular, 0);
}

// The first key makes no file: the journal is made on the writer's thread,
// however long the folder takes, while the keys go on. No journal has its
// name before its beginning is written and synced: a kill while it is made
// leaves nothing to restore, and once made it holds every key.
void EditJournalTest::madeAwayFromTheKeys()
{
    HeldCalls held(QFileInfo(m_dir->path()).canonicalFilePath() + QStringLiteral("/state/Quendal"));
    Document doc;
    doc.setPlainText(QStringLiteral("начало"));
    doc.markSettled();
    DocumentJournal journal(doc, m_folder);
    // Never held past the test, whatever it finds.
    const auto release = qScopeGuard([&] { held.letAllThrough(); });
    QStringList reasons;
    connect(&journal, &DocumentJournal::failed, this, [&](const QString &reason) { reasons << reason; });
    doc.replace(6, 0, QStringLiteral(" текста"));
    // Held at the write of the journal's beginning, then at its sync.
    for (int call = 1; call <= 2; ++call) {
        QVERIFY2(held.arrivedAt(call), "the journal's beginning is not written away from the keys");
        for (int i = 0; i < 20; ++i)
            doc.replace(doc.length(), 0, i % 5 == 4 ? QStringLiteral("\n") : QStringLiteral("ж"));
        doc.replace(0, 2, QString());
        QCOMPARE(namedJournalsIn(m_folder), QStringList());
        QVERIFY(EditJournal::findLeft(m_folder).isEmpty());
        held.letOneThrough();
    }
    held.letAllThrough();
    journal.flushNow();
    QCOMPARE(held.madeOnTestThread(), QStringList());
    QCOMPARE(namedJournalsIn(m_folder).size(), 1);
    const EditJournal::Contents c = EditJournal::parse(readAll(journal.path()));
    QVERIFY(c.valid && !c.damaged);
    QCOMPARE(c.start.length, 6);
    QCOMPARE(replayed(c), doc.text());
    QCOMPARE(reasons, QStringList());
}

// A folder that takes no new file (made immutable): the keys go on and the
// text is theirs; the failure is told once, with the system's reason,
// however often the journal is tried again; once the folder takes files
// the journal is made from the text as it stands.
void EditJournalTest::folderRefusesNewFiles()
{
    QString reason;
    const int folderFd = SafeSave::openPrivateFolder(m_folder, &reason);
    QVERIFY2(folderFd >= 0, qPrintable(reason));
    ::close(folderFd);
    Immutable immutable(m_folder);
    if (!immutable.ok())
        QSKIP("chattr cannot make folders immutable here");
    Document doc;
    doc.setPlainText(QStringLiteral("abc"));
    doc.markSettled();
    DocumentJournal journal(doc, m_folder);
    QStringList reasons;
    connect(&journal, &DocumentJournal::failed, this, [&](const QString &why) { reasons << why; });
    for (int i = 0; i < 5; ++i)
        doc.replace(doc.length(), 0, QString::number(i));
    QCOMPARE(doc.text(), QStringLiteral("abc01234"));
    QTRY_COMPARE(reasons, QStringList{QString::fromLocal8Bit(std::strerror(EPERM))});
    journal.flushNow();
    QVERIFY(journal.path().isEmpty());
    // Tried again meanwhile (every RetryDelayMs), never told again.
    doc.replace(0, 0, QStringLiteral(">"));
    QTest::qWait(2 * DocumentJournal::RetryDelayMs + 500);
    QCOMPARE(reasons.size(), 1);
    QCOMPARE(journalsIn(m_folder), 0);

    immutable.release();
    QVERIFY(!immutable.ok());
    doc.replace(doc.length(), 0, QStringLiteral("<"));
    QTRY_VERIFY_WITH_TIMEOUT(!journal.path().isEmpty()
                                 && replayed(EditJournal::parse(readAll(journal.path()))) == doc.text(),
                             DocumentJournal::RetryDelayMs + 5000);
    QCOMPARE(doc.text(), QStringLiteral(">abc01234<"));
    doc.replace(1, 3, QStringLiteral("ABC"));
    journal.flushNow();
    QCOMPARE(replayed(EditJournal::parse(readAll(journal.path()))), doc.text());
    QCOMPARE(reasons.size(), 1);
}

// A text saved (settled) or let go while its journal is still being made
// waits for nothing: the journal never keeps its name, whether the writer
// had begun to make it or not, and the next key starts a new one.
void EditJournalTest::settledWhileMade()
{
    HeldCalls held(QFileInfo(m_dir->path()).canonicalFilePath() + QStringLiteral("/state/Quendal"));
    Document doc;
    doc.setPlainText(QStringLiteral("abc"));
    doc.markSettled();
    DocumentJournal journal(doc, m_folder);
    const auto release = qScopeGuard([&] { held.letAllThrough(); });
    doc.replace(3, 0, QStringLiteral("d"));
    QVERIFY(held.arrivedAt(1)); // the writer is making the journal
    doc.markSettled();          // saved meanwhile
    QVERIFY(journal.path().isEmpty());
    QVERIFY2(held.holding(), "the save waited for the journal to be made");
    held.letAllThrough();
    // The writer gave the journal its name, found it let go and removed it;
    // nothing else is left in the folder.
    QTRY_COMPARE(journalsIn(m_folder), 0);

    doc.replace(0, 0, QStringLiteral(">"));
    journal.flushNow();
    QCOMPARE(namedJournalsIn(m_folder).size(), 1);
    QCOMPARE(replayed(EditJournal::parse(readAll(journal.path()))), QStringLiteral(">abcd"));
    // Let go before the writer took it up at all: never made.
    doc.markSettled();
    doc.replace(0, 0, QStringLiteral("<"));
    doc.markSettled();
    journal.flushNow();
    QTRY_COMPARE(journalsIn(m_folder), 0);
}

QTEST_MAIN(EditJournalTest)
#include "tst_editjournal.moc"
