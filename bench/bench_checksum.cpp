// What remembering a file's content costs: the checksum a load takes of a
// file changed just before it was read, and the one a save takes of what it
// wrote, beside the floors of the same run. Run by hand (bench/README.md):
//
//   build/bench/bench_checksum [MEGABYTES]     (default 100)
//
// Prints, in milliseconds, the best of five runs:
//   checksum    the checksum of the bytes in memory (what a load or a save adds)
//   memchr      floor: counting the line breaks of the same bytes
//   md5/sha1    Qt's hashes of the same bytes, for comparison
//   file        the checksum of the file read back from the page cache (what
//               a save pays when the times alone cannot tell)
//   read        floor: reading the file back without the checksum

#include "document/disk/DiskFile.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

double bestOfFive(const std::function<void()> &run)
{
    double best = 1e18;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

volatile quint64 sink;

} // namespace

int main(int argc, char **argv)
{
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    QByteArray bytes(megabytes << 20, 'x');
    for (qint64 i = 0; i < bytes.size(); i += 73)
        bytes[i] = '\n';

    const double checksum = bestOfFive([&] { sink = DiskFile::Checksum::of(bytes); });
    const double lines = bestOfFive([&] {
        quint64 n = 0;
        for (const char *p = bytes.constData(), *end = p + bytes.size();
             (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))); ++p)
            ++n;
        sink = n;
    });
    const double md5 = bestOfFive([&] { sink = QCryptographicHash::hash(bytes, QCryptographicHash::Md5).size(); });
    const double sha1 = bestOfFive([&] { sink = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).size(); });

    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("file.txt"));
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();
    const double fromFile = bestOfFive([&] { sink = DiskFile::checksumOfFile(name).value_or(0); });
    const double read = bestOfFive([&] {
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY);
        std::vector<char> buffer(1 << 20);
        quint64 n = 0;
        for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
            n += quint64(got);
        ::close(fd);
        sink = n;
    });

    std::printf("| MB | checksum | memchr | md5 | sha1 | file | read |\n|---|---|---|---|---|---|---|\n");
    std::printf("| %lld | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", megabytes, checksum, lines, md5, sha1, fromFile,
                read);
    return 0;
}
