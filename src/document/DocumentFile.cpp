#include "document/DocumentFile.h"

#include "core/ErrorChannel.h"
#include "core/Prompts.h"
#include "document/DiskFile.h"
#include "document/Document.h"
#include "document/DocumentText.h"
#include "document/PlainText.h"
#include "document/Rtf.h"
#include "document/SafeSave.h"
#include "document/TextBuffer.h"
#include "resources/Texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace DocumentFile {

namespace {

// Rich text goes out to the file in pieces of this many characters, so a
// large document is never held whole a second time.
constexpr qsizetype PieceSize = 1 << 20;
// A file is read in parts of this many bytes, with the progress told after
// each.
constexpr qint64 ReadPart = qint64(16) << 20;

QString fullPath(const QString &fileName)
{
    return QFileInfo(fileName).absoluteFilePath();
}

[[noreturn]] void cannotOpen(const QString &fileName, const QString &reason)
{
    fail(Texts::CannotOpenFile.arg(fullPath(fileName), reason));
}

[[noreturn]] void cannotCreate(const QString &fileName, const QString &reason)
{
    fail(Texts::CannotCreateFile.arg(fullPath(fileName), reason));
}

// A plain text is taken in in parts: the first one small, so that the first
// screen shows at once, the others larger, with the progress told after
// each (the user may cancel between them).
constexpr qsizetype FirstPart = 1 << 16;
constexpr qsizetype LaterPart = qsizetype(16) << 20;

// Where a part that should end at `at` may end: never inside a character or
// a CR LF pair.
qsizetype partEnd(const QByteArray &bytes, qsizetype at, const PlainText::Format &format)
{
    if (at >= bytes.size())
        return bytes.size();
    qsizetype cut = at;
    if (format.encoding == PlainText::Encoding::Utf16LE || format.encoding == PlainText::Encoding::Utf16BE) {
        cut &= ~qsizetype(1); // units start at even offsets, after the two-byte mark
        const int high = format.encoding == PlainText::Encoding::Utf16LE ? 1 : 0;
        auto unitAt = [&](qsizetype i) {
            return char16_t(uchar(bytes.at(i + high)) << 8 | uchar(bytes.at(i + 1 - high)));
        };
        while (cut > 2 && (QChar::isHighSurrogate(unitAt(cut - 2)) || unitAt(cut - 2) == u'\r'))
            cut -= 2;
        return cut;
    }
    while (cut > 1
           && ((format.encoding == PlainText::Encoding::Utf8 && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
               || bytes.at(cut - 1) == '\r'))
        --cut;
    return cut;
}

bool readPlain(Document &document, const QByteArray &bytes, const Progress &progress)
{
    const PlainText::Format format = PlainText::detect(bytes);
    auto *buffer = new TextBuffer;
    buffer->beginBytes(format);
    qsizetype done = partEnd(bytes, FirstPart, format);
    buffer->appendBytes(bytes, 0, done);
    document.adoptBuffer(buffer);
    document.setPlainFormat(format);
    document.setReadAsRich(false);
    if (done < bytes.size())
        document.announceFirstPart();
    while (done < bytes.size()) {
        if (progress && !progress(done, bytes.size()))
            throw Abort{};
        const qsizetype end = partEnd(bytes, done + LaterPart, format);
        buffer->appendBytes(bytes, done, end);
        done = end;
    }
    buffer->complete();
    return true;
}

bool readRich(Document &document, QByteArrayView bytes, Rtf::ReadReport &report)
{
    if (!Rtf::looksLikeRtf(bytes))
        return false;
    std::unique_ptr<QTextDocument> doc(Document::newTextDocument());
    doc->setDefaultFont(document.defaultFont());
    doc->setUndoRedoEnabled(false);
    if (!Rtf::read(bytes, *doc, &report))
        return false;
    doc->setUndoRedoEnabled(true);
    document.adopt(doc.release());
    document.setPlainFormat(PlainText::systemDefault());
    document.setReadAsRich(true);
    return true;
}

// Calls `piece` with a rich document's text in pieces of about PieceSize
// characters; paragraphs are separated by '\n'.
template <class Piece>
void forEachPiece(const QTextDocument &doc, Piece &&piece)
{
    QString buffer;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block != doc.begin())
            buffer += QLatin1Char('\n');
        buffer += block.text();
        if (buffer.size() >= PieceSize) {
            piece(QStringView(buffer));
            buffer.clear();
        }
    }
    if (!buffer.isEmpty())
        piece(QStringView(buffer));
}

QString encodingName(PlainText::Encoding encoding)
{
    switch (encoding) {
    case PlainText::Encoding::Utf8: return QStringLiteral("UTF-8");
    case PlainText::Encoding::Utf16LE: return QStringLiteral("UTF-16 LE");
    case PlainText::Encoding::Utf16BE: return QStringLiteral("UTF-16 BE");
    case PlainText::Encoding::Windows1251: return QStringLiteral("Windows-1251");
    }
    return QString();
}

// Asks whether a text that does not fit its encoding is saved in UTF-8.
PlainText::Format askForUtf8(PlainText::Format format, Prompts &prompts)
{
    const QString question =
        Texts::SaveInUtf8Question.arg(encodingName(format.encoding));
    if (!prompts.askYesNo(question))
        throw Abort{};
    format.encoding = PlainText::Encoding::Utf8;
    format.bom = false;
    return format;
}

// The save's writer: the old file stays whole when anything goes wrong.
class Writer {
public:
    Writer(const QString &fileName, const QString &copyFolder)
        : m_fileName(fileName),
          m_file(fileName, copyFolder.isEmpty() ? SafeSave::defaultCopyFolder() : copyFolder)
    {
        if (!m_file.open()) {
            if (m_file.copyFailed())
                fail(Texts::CopyFailed.arg(fullPath(fileName), QDir::toNativeSeparators(m_file.copyFolder()),
                                           m_file.errorString()));
            cannotCreate(fileName, m_file.errorString());
        }
    }

    void write(const std::optional<QByteArray> &bytes)
    {
        if (!bytes || !m_file.write(*bytes))
            failed();
    }

    // Drops what was written so far; the old file stays as it was.
    void discard() { m_file.cancel(); }

    // The writer as a device, for writers that take one.
    QIODevice &device() { return m_device; }

    void commit()
    {
        if (!m_file.commit())
            failed();
    }

private:
    [[noreturn]] void failed()
    {
        m_file.cancel();
        if (!m_file.keptCopy().isEmpty())
            fail(Texts::RestoreFailed.arg(fullPath(m_fileName), m_file.keptCopy()));
        fail(Texts::FailedToSaveStream);
    }

    class Device : public QIODevice {
    public:
        explicit Device(SafeSave::Writer &file) : m_file(file) { open(QIODevice::WriteOnly); }

    protected:
        qint64 readData(char *, qint64) override { return -1; }
        qint64 writeData(const char *data, qint64 size) override
        {
            return m_file.write(QByteArrayView(data, size)) ? size : -1;
        }

    private:
        SafeSave::Writer &m_file;
    };

    QString m_fileName;
    SafeSave::Writer m_file;
    Device m_device{m_file};
};

// Opens a file for reading without waiting on it: only a regular file is
// opened at all, and the open itself cannot block.
void openForReading(QFile &file, const QString &fileName)
{
#ifdef Q_OS_UNIX
    QString reason;
    const int fd = DiskFile::openRegular(fileName, &reason);
    if (fd < 0)
        cannotOpen(fileName, reason);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        cannotOpen(fileName, file.errorString());
    }
#else
    const QString notRegular = DiskFile::notRegularReason(fileName);
    if (!notRegular.isEmpty())
        cannotOpen(fileName, notRegular);
    file.setFileName(fileName);
    if (!file.open(QIODevice::ReadOnly))
        cannotOpen(fileName, file.errorString());
#endif
}

} // namespace

QString load(Document &document, const QString &fileName, const Progress &progress)
{
    QFile file;
    openForReading(file, fileName);
    const DiskFile::Stamp stamp = DiskFile::Stamp::of(fileName);

    // The bytes are read into memory of our own (never mapped: a file cut
    // short by another program meanwhile must not take the editor down), up
    // to the file's end whatever size it gives (files under /proc give 0).
    QByteArray bytes;
    const qint64 size = file.size();
    if (size > 0)
        bytes.reserve(size);
    for (;;) {
        if (progress && !progress(bytes.size(), size))
            throw Abort{};
        const qsizetype had = bytes.size();
        const qint64 want = size > had ? qMin(ReadPart, size - had) : ReadPart;
        bytes.resize(had + want);
        const qint64 got = file.read(bytes.data() + had, want);
        if (got < 0)
            fail(Texts::FailedToLoadStream);
        bytes.resize(had + got);
        if (got == 0)
            break;
    }
    bytes.squeeze();

    const bool plainFirst = DocumentText::extension(fileName) == QLatin1String("txt");
    Rtf::ReadReport report;
    bool ok = plainFirst ? readPlain(document, bytes, progress) : readRich(document, bytes, report);
    if (!ok)
        ok = plainFirst ? readRich(document, bytes, report) : readPlain(document, bytes, progress);
    if (!ok)
        fail(Texts::FailedToLoadStream);
    document.setDiskStamp(stamp);
    if (document.readAsRich() && report.droppedPictures > 0)
        return Texts::PicturesDropped.arg(report.droppedPictures);
    return QString();
}

void save(Document &document, const QString &fileName, Prompts &prompts, const QString &copyFolder)
{
    const QString ext = DocumentText::extension(fileName);
    const bool rich = ext == QLatin1String("rtf") || (ext != QLatin1String("txt") && document.readAsRich());
    if (rich) {
        // A plain text saved as rich text is written in the document's font.
        std::unique_ptr<QTextDocument> plain;
        if (!document.isRich()) {
            plain.reset(Document::newTextDocument());
            plain->setDefaultFont(document.defaultFont());
            plain->setPlainText(document.text());
        }
        const QByteArray bytes = Rtf::write(plain ? *plain : document.textDocument());
        Writer writer(fileName, copyFolder);
        writer.write(bytes);
        writer.commit();
        document.setDiskStamp(DiskFile::Stamp::of(fileName));
        return;
    }
    PlainText::Format format = document.readAsRich() ? PlainText::systemDefault() : document.plainFormat();
    if (const TextBuffer *buffer = document.buffer()) {
        // Only when a character does not fit is the user asked, and the file
        // written in UTF-8.
        if (format.encoding != PlainText::Encoding::Utf8 && buffer->firstUnencodable(format) >= 0)
            format = askForUtf8(format, prompts);
        if (buffer->firstUnencodable(format) >= 0)
            fail(Texts::FailedToSaveStream); // unpaired surrogates fit no encoding
        Writer writer(fileName, copyFolder);
        if (!buffer->write(writer.device(), format))
            writer.write(std::nullopt);
        writer.commit();
    } else {
        // One pass in the document's own encoding; only when a character
        // does not fit is the user asked, and the file written again in
        // UTF-8.
        for (;;) {
            Writer writer(fileName, copyFolder);
            PlainText::ChunkEncoder encoder(format);
            bool fits = true;
            forEachPiece(document.textDocument(), [&](QStringView piece) {
                if (!fits)
                    return;
                const std::optional<QByteArray> bytes = encoder.next(piece);
                fits = bytes.has_value();
                if (fits)
                    writer.write(bytes);
            });
            std::optional<QByteArray> tail;
            if (fits) {
                tail = encoder.finish();
                fits = tail.has_value();
            }
            if (!fits && format.encoding != PlainText::Encoding::Utf8) {
                writer.discard();
                format = askForUtf8(format, prompts);
                continue;
            }
            writer.write(tail); // a text that even UTF-8 cannot hold fails here
            writer.commit();
            break;
        }
    }
    document.setPlainFormat(format);
    document.setDiskStamp(DiskFile::Stamp::of(fileName));
}

} // namespace DocumentFile
