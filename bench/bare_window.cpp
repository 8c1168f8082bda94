// The floor of a start: the plainest Qt program that shows a file, a main
// window holding a QPlainTextEdit, the file named on the command line read
// into it before the window shows, its name in the title. bench_launch times
// the editor beside it, bench_typing its typing.
//
//   build/bench/bare_window [--key-sleep MS] FILE
//
// --key-sleep MS: each key press waits MS milliseconds before the text takes
// it, a known delay that checks what bench_typing measures.

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QThread>

namespace {

class KeySleep : public QObject {
public:
    KeySleep(int ms, QObject *parent) : QObject(parent), m_ms(ms) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            QThread::msleep(m_ms);
        return QObject::eventFilter(watched, event);
    }

private:
    int m_ms;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    auto *edit = new QPlainTextEdit(&window);
    window.setCentralWidget(edit);
    window.resize(870, 643);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    if (arguments.size() > 1 && arguments.at(0) == QLatin1String("--key-sleep")) {
        edit->installEventFilter(new KeySleep(arguments.at(1).toInt(), edit));
        arguments.remove(0, 2);
    }
    if (!arguments.isEmpty()) {
        QFile file(arguments.at(0));
        if (file.open(QIODevice::ReadOnly))
            edit->setPlainText(QString::fromUtf8(file.readAll()));
        window.setWindowTitle(QFileInfo(file).fileName() + QStringLiteral(" - bare"));
    }
    window.show();
    return app.exec();
}
