/*
 * Runs xdg-open in a child process and turns its outcome, a finish or a failed start, into a
 * single call of the caller's callback.
 */
#include "about/MailHandOff.h"

#include <QCoreApplication>
#include <QProcess>
#include <memory>

void XdgMailHandOff::open(const QString &address, std::function<void(bool handedOver)> done)
{
    // Owned by the application, so the run can outlast this object.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({address});
    // The mail program it starts must not hang on pipes nobody reads.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Shared because both connections below hold their own copy of tell.
    auto told = std::make_shared<bool>(false);
    auto tell = [process, done = std::move(done), told](bool handedOver) {
        if (*told)
            return;
        *told = true;
        if (done)
            done(handedOver);
        // Deferred, as this runs inside the process's own signal.
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process, [tell](int code, QProcess::ExitStatus status) {
        tell(status == QProcess::NormalExit && code == 0);
    });
    // A failed start emits no finished signal; a crash does, and is told as false above.
    QObject::connect(process, &QProcess::errorOccurred, process, [tell](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            tell(false);
    });
    process->start();
}
