// The floor of a start: the plainest Qt program that shows a file, a main
// window holding a QPlainTextEdit, the file named on the command line read
// into it before the window shows, its name in the title. bench_launch times
// the editor beside it.
//
//   build/bench/bare_window FILE

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPlainTextEdit>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    auto *edit = new QPlainTextEdit(&window);
    window.setCentralWidget(edit);
    window.resize(870, 643);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
        QFile file(arguments.at(1));
        if (file.open(QIODevice::ReadOnly))
            edit->setPlainText(QString::fromUtf8(file.readAll()));
        window.setWindowTitle(QFileInfo(file).fileName() + QStringLiteral(" - bare"));
    }
    window.show();
    return app.exec();
}
