#include "app/ProgramBox.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>

namespace {

QWidget *ownerOf(QWidget *window)
{
    if (!window)
        return nullptr;
    window = window->window();
    return window->isVisible() ? window : nullptr;
}

QString withoutAccessKeys(QString caption)
{
    // "&&" stands for one "&"; any other "&" marks the access key.
    QString plain;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&'))
                plain += caption[++i];
            continue;
        }
        plain += caption[i];
    }
    return plain;
}

} // namespace

ProgramBox::ProgramBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons, QWidget *window)
    : QMessageBox(icon, title, text, buttons, ownerOf(window))
{
    setWindowModality(Qt::ApplicationModal);
    installEventFilter(this);
}

void ProgramBox::setVisible(bool visible)
{
    // A window manager that keeps the transients of a window above it does
    // this already; one that does not still lifts the box with the window.
    // (Set here: the box's window flags are made afresh whenever its
    // modality is set.)
    if (visible && parentWidget() && parentWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint)
        && !windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QMessageBox::setVisible(visible);
}

QString ProgramBox::copyText() const
{
    const QString rule = QStringLiteral("---------------------------\n");
    QString copied = rule + windowTitle() + QLatin1Char('\n') + rule + text() + QLatin1Char('\n') + rule;
    if (!informativeText().isEmpty())
        copied += informativeText() + QLatin1Char('\n') + rule;
    QList<QAbstractButton *> row = buttons();
    std::stable_sort(row.begin(), row.end(),
                     [](const QAbstractButton *a, const QAbstractButton *b) { return a->x() < b->x(); });
    for (const QAbstractButton *b : std::as_const(row))
        copied += withoutAccessKeys(b->text()) + QStringLiteral("   ");
    copied += QLatin1Char('\n') + rule;
    return copied;
}

void ProgramBox::copy() const
{
    // Plain text only: the clipboard gets a string of ours, never the
    // label's rich selection.
    auto *data = new QMimeData;
    data->setText(copyText());
    QGuiApplication::clipboard()->setMimeData(data);
}

void ProgramBox::showEvent(QShowEvent *event)
{
    QMessageBox::showEvent(event);
    if (event->spontaneous())
        return;
    // Every control of the box hands Ctrl+C to the box.
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
    // Centred on the screen, not on the window it belongs to. The size is
    // final now; the frame is the window manager's, known once the box has
    // been shown, until then taken from the window it belongs to.
    QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (!screen)
        return;
    QSize frame = frameGeometry().size();
    if (frame == size() && parentWidget() && parentWidget()->windowHandle()) {
        const QMargins m = parentWidget()->windowHandle()->frameMargins();
        frame += QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}

bool ProgramBox::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    return QMessageBox::eventFilter(watched, event);
}
