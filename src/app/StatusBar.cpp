#include "app/StatusBar.h"

#include "resources/Texts.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOption>

namespace {

constexpr int MessageMargin = 2;

// Shows the panels' new texts once the window's pending paint is done.
const QEvent::Type ShowPanelTexts = QEvent::Type(QEvent::registerEventType());

// Puts a panel in its place at a fixed size: a new text then never asks
// the window to lay itself out again (the panels are not in a layout).
void place(QLabel *label, const QRect &r)
{
    label->setFixedSize(r.size());
    label->move(r.topLeft());
}

} // namespace

StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    setFixedHeight(PanelHeight);
    setToolTip(Texts::StatusBarHint);
    setContentsMargins(0, 0, 0, 0);
    setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));

    // The panels are placed by hand rather than by the bar's layout, which
    // would make their widths the window's minimum.
    for (int i = 0; i < PanelCount; ++i) {
        auto *label = new QLabel(this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setContentsMargins(2, 0, 2, 0);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment((i == ModifiedPanel ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        m_panels[i] = label;
    }
    m_texts[NamePanel] = Texts::UntitledName;
    m_panels[NamePanel]->setText(m_texts[NamePanel]);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("StatusMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_message->hide();
    connect(this, &QStatusBar::messageChanged, this, &StatusBar::showMessageRow);
}

int StatusBar::messageRowHeight() const
{
    if (m_message->text().isEmpty())
        return 0;
    const int lines = m_message->fontMetrics().lineSpacing() * MessageLines;
    return qMin(m_message->heightForWidth(qMax(1, width() - 2 * MessageMargin)), lines) + 2;
}

void StatusBar::showMessageRow(const QString &text)
{
    m_message->setText(text);
    m_message->setToolTip(text);
    m_message->setVisible(!text.isEmpty());
    setFixedHeight(PanelHeight + messageRowHeight());
    // Placed at once, whether or not the height changed.
    QResizeEvent event(size(), size());
    resizeEvent(&event);
}

void StatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    // A new width may need another number of lines.
    const int wanted = PanelHeight + messageRowHeight();
    if (height() != wanted && maximumHeight() != wanted)
        setFixedHeight(wanted);
    static const int widths[] = {500, 65};
    const int row = qMax(0, height() - PanelHeight);
    const int h = PanelHeight;
    m_message->setGeometry(MessageMargin, 0, qMax(0, width() - 2 * MessageMargin), row);
    place(m_panels[NamePanel], QRect(0, row, widths[0], h));
    place(m_panels[ModifiedPanel], QRect(widths[0], row, widths[1], h));
    const int last = widths[0] + widths[1];
    place(m_panels[CaretPanel], QRect(last, row, qMax(0, width() - last), h));
    // The size grip stays on top of the last panel.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QLabel *>(child))
            child->raise();
}

void StatusBar::paintEvent(QPaintEvent *)
{
    // The bar's own background only: QStatusBar would draw the message
    // across the bar, over the panels; the message has its own row.
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &opt, &p, this);
}

QString StatusBar::panelText(int panel) const
{
    return m_texts[panel];
}

QLabel *StatusBar::panel(int panel) const
{
    showPanelTexts();
    return m_panels[panel];
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    m_texts[panel] = text;
    if (m_textsPending || m_panels[panel]->text() == text)
        return;
    // A widget's pending paint is a posted event of low priority; this one,
    // posted after it with the same priority, comes after it.
    m_textsPending = true;
    QCoreApplication::postEvent(this, new QEvent(ShowPanelTexts), Qt::LowEventPriority);
}

void StatusBar::showPanelTexts() const
{
    if (!m_textsPending)
        return;
    m_textsPending = false;
    for (int i = 0; i < PanelCount; ++i)
        m_panels[i]->setText(m_texts[i]);
}

bool StatusBar::event(QEvent *event)
{
    if (event->type() == ShowPanelTexts) {
        showPanelTexts();
        return true;
    }
    return QStatusBar::event(event);
}
