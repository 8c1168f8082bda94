// Fuzz target: key presses through the plain view, checked against a model
// after every key (tests/editing/KeyModel.h, which tst_keymodel runs with
// seeds). The input's bytes choose the file (encoding, mark, characters,
// line breaks), the parts it is loaded in, the clipboard and the keys;
// any difference from the model, a broken invariant of the buffer, or saved
// bytes other than the model's (or than the file's, once all is undone)
// aborts with the keys that led there.

#include "KeyModel.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

// The system's font library keeps what Qt's font database and its fallback
// fonts ask of it for the process's life, unreachable from the leak check's
// point of view; what is left behind by our code is still reported.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: the input devices the key events made would go after
    // the application at exit, and take the process down with them.
    static QApplication *app = new QApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static KeyModel::Bench *bench = new KeyModel::Bench;
    KeyModel::Choices choices(data, size);
    const QString problem = KeyModel::run(*bench, choices, 400);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        std::abort();
    }
    return 0;
}
