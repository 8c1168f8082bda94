#include "app/StatusBar.h"

#include "resources/Texts.h"

#include <QLabel>
#include <QResizeEvent>

StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    setFixedHeight(19);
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
    m_panels[NamePanel]->setText(Texts::UntitledName);
}

void StatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    static const int widths[] = {500, 65};
    const int h = height();
    m_panels[NamePanel]->setGeometry(0, 0, widths[0], h);
    m_panels[ModifiedPanel]->setGeometry(widths[0], 0, widths[1], h);
    const int last = widths[0] + widths[1];
    m_panels[CaretPanel]->setGeometry(last, 0, qMax(0, width() - last), h);
    // The size grip stays on top of the last panel.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QLabel *>(child))
            child->raise();
}

QString StatusBar::panelText(int panel) const
{
    return m_panels[panel]->text();
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    m_panels[panel]->setText(text);
}
