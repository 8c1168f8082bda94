#include "app/Application.h"

#include "resources/Texts.h"

#include <QApplication>
#include <QMainWindow>

namespace Application {

int run(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(Texts::AppTitle);
    QMainWindow w;
    w.setWindowTitle(Texts::UntitledName + QStringLiteral(" - ") + Texts::AppTitle);
    w.show();
    return app.exec();
}

} // namespace Application
