#include "document/DocumentFile.h"

#include "core/ErrorChannel.h"
#include "core/Prompts.h"
#include "document/DiskFile.h"
#include "document/Document.h"
#include "document/DocumentText.h"
#include "document/LineBreakMarks.h"
#include "document/LinePieces.h"
#include "document/PlainText.h"
#include "document/Rtf.h"
#include "document/SafeSave.h"
#include "resources/Texts.h"

#include <QDir>
#include <QFile>
#include <QPlainTextDocumentLayout>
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

// Text goes into the document and out to the file in pieces of this many
// characters, so a large file is never held whole a second time.
constexpr qsizetype PieceSize = 1 << 20;
constexpr qsizetype FirstPieceSize = 1 << 16;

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

bool readPlain(Document &document, QByteArrayView bytes, const Progress &progress)
{
    const PlainText::Format format = PlainText::detect(bytes);
    PlainText::ChunkDecoder decoder(bytes, format);
    // A small first piece, so that the first screen shows before the
    // document has taken in much of a file of many short lines.
    qsizetype pieceSize = FirstPieceSize;
    bool cancelled = false;
    document.loadPlainText([&](QString &piece) {
        if (decoder.atEnd())
            return false;
        if (progress && !progress(decoder.position(), bytes.size())) {
            cancelled = true;
            return false;
        }
        piece = decoder.next(pieceSize);
        pieceSize = PieceSize;
        return true;
    });
    if (cancelled)
        throw Abort{};
    if (format.mixedLineBreaks)
        LineBreakMarks::mark(document.textDocument(), PlainText::lineBreaks(bytes, format));
    document.setPlainFormat(format);
    document.setReadAsRich(false);
    return true;
}

bool readRich(Document &document, QByteArrayView bytes, Rtf::ReadReport &report)
{
    if (!Rtf::looksLikeRtf(bytes))
        return false;
    std::unique_ptr<QTextDocument> doc(Document::newTextDocument(true));
    doc->setDefaultFont(document.defaultFont());
    doc->setUndoRedoEnabled(false);
    if (!Rtf::read(bytes, *doc, &report))
        return false;
    doc->setUndoRedoEnabled(true);
    document.adopt(doc.release(), true);
    document.setPlainFormat(PlainText::systemDefault());
    document.setReadAsRich(true);
    return true;
}

// Calls `piece` with the document's text in pieces of about PieceSize
// characters; paragraphs are separated by '\n' or U+2029, which the encoder
// writes alike.
template <class Piece>
void forEachPiece(const QTextDocument &doc, Piece &&piece)
{
    if (qobject_cast<QPlainTextDocumentLayout *>(doc.documentLayout())) {
        // A plain document holds nothing but text: take it in long runs.
        // Very long lines held in pieces are joined again.
        const LinePieces &pieces = LinePieces::of(const_cast<QTextDocument &>(doc));
        const int end = doc.characterCount() - 1;
        for (int from = 0; from < end; from += int(PieceSize))
            piece(QStringView(pieces.text(from, int(qMin<qsizetype>(end, from + PieceSize)))));
        return;
    }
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
        m_checksum.add(*bytes);
    }

    // The stamp of the file as written, with the checksum of what was
    // written when the times alone cannot vouch for it.
    DiskFile::Stamp stamp() const
    {
        DiskFile::Stamp stamp = DiskFile::Stamp::of(m_fileName);
        if (stamp.needsChecksum())
            stamp.setChecksum(m_checksum.value());
        return stamp;
    }

    // Drops what was written so far; the old file stays as it was.
    void discard() { m_file.cancel(); }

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

    QString m_fileName;
    SafeSave::Writer m_file;
    DiskFile::Checksum m_checksum;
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
#ifdef Q_OS_UNIX
    DiskFile::Stamp stamp = DiskFile::Stamp::ofDescriptor(file.handle());
#else
    DiskFile::Stamp stamp = DiskFile::Stamp::of(fileName);
#endif

    // Map the file when possible: the bytes are read straight from the page
    // cache instead of being copied into memory first.
    QByteArray copy;
    QByteArrayView bytes;
    const qint64 size = file.size();
    if (size > 0) {
        if (uchar *mapped = file.map(0, size)) {
            bytes = QByteArrayView(reinterpret_cast<const char *>(mapped), size);
        } else {
            copy = file.readAll();
            if (file.error() != QFileDevice::NoError)
                fail(Texts::FailedToLoadStream);
            bytes = copy;
        }
    } else if (!file.atEnd()) {
        copy = file.readAll(); // a device that does not know its size
        bytes = copy;
    }

    const bool plainFirst = DocumentText::extension(fileName) == QLatin1String("txt");
    Rtf::ReadReport report;
    bool ok = plainFirst ? readPlain(document, bytes, progress) : readRich(document, bytes, report);
    if (!ok)
        ok = plainFirst ? readRich(document, bytes, report) : readPlain(document, bytes, progress);
    if (!ok)
        fail(Texts::FailedToLoadStream);
    // A file changed just before it was read may change again without its
    // times showing it: its content is then remembered by a checksum, taken
    // once the first screen is up.
    if (stamp.needsChecksum())
        stamp.setChecksum(DiskFile::Checksum::of(bytes));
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
        const QByteArray bytes = Rtf::write(document.textDocument());
        Writer writer(fileName, copyFolder);
        writer.write(bytes);
        writer.commit();
        document.setDiskStamp(writer.stamp());
        return;
    }
    // One pass in the document's own encoding; only when a character does
    // not fit is the user asked, and the file written again in UTF-8.
    PlainText::Format format = document.readAsRich() ? PlainText::systemDefault() : document.plainFormat();
    DiskFile::Stamp stamp;
    for (;;) {
        Writer writer(fileName, copyFolder);
        // Lines read from a file with mixed breaks carry their own.
        const bool marked = format.mixedLineBreaks && !document.isRich();
        PlainText::ChunkEncoder encoder(format, marked ? LineBreakMarks::source(document.textDocument(), format.lineBreak)
                                                       : PlainText::ChunkEncoder::BreakSource());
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
        stamp = writer.stamp();
        break;
    }
    document.setPlainFormat(format);
    document.setDiskStamp(stamp);
}

} // namespace DocumentFile
