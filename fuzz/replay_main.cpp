// Feeds inputs to a fuzz target's entry point, once each, with the normal
// compiler: every target keeps building and its corpus keeps passing without
// clang or libFuzzer. One main serves all the targets (fuzz/CMakeLists.txt
// links it beside each). Each argument is a folder, whose files are taken in
// name order, or a single file (a crash file being looked into). A failing
// input aborts, after its name has been printed.
//
//   rtf_fixed_point_replay fuzz/corpus/rtf
//   rtf_fixed_point_replay crash-0123abcd

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER-OR-FILE...\n", argv[0]);
        return 2;
    }
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(arg).isDir()) {
            const QDir dir(arg);
            const QStringList names = dir.entryList(QDir::Files, QDir::Name);
            if (names.isEmpty()) {
                std::fprintf(stderr, "no inputs in %s\n", qPrintable(arg));
                return 1;
            }
            for (const QString &name : names)
                paths.append(dir.filePath(name));
        } else {
            paths.append(arg);
        }
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (const QString &path : std::as_const(paths)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 1;
        }
        const QByteArray bytes = file.readAll();
        std::printf("%s (%lld bytes)\n", qPrintable(path), static_cast<long long>(bytes.size()));
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    }
    std::printf("%lld inputs replayed\n", static_cast<long long>(paths.size()));
    return 0;
}
