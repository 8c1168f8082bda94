#include "dialogs/FontDialog.h"

#include "dialogs/DialogPlacement.h"
#include "dialogs/FontDialogState.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The colour list of the effects, as the system's font dialog offers it.
const QRgb ListColors[] = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(128, 128, 128),
    qRgb(192, 192, 192), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

QIcon swatch(const QColor &color)
{
    QPixmap pixmap(36, 12);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

} // namespace

FontDialog::FontDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FontDialog1"));
    m_chooser = new QFontDialog(this);
    m_chooser->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    m_chooser->setWindowFlags(Qt::Widget);
    setWindowTitle(m_chooser->windowTitle());
    // The chooser is a dialog of its own: Esc typed in its lists would close
    // it alone, leaving only the buttons. Whatever closes it closes ours.
    m_chooser->installEventFilter(this);
    connect(m_chooser, &QDialog::finished, this, [this] {
        m_chooser->show();
        reject();
    });

    // The colour list joins strike-out and underline among the effects.
    m_colors = new QComboBox;
    m_colors->setObjectName(QStringLiteral("colorList"));
    m_colors->setIconSize(QSize(36, 12));
    for (QRgb rgb : ListColors)
        m_colors->addItem(swatch(QColor(rgb)), QString(), QColor(rgb));
    // The word the system's own dialogs use for a colour.
    auto *label = new QLabel(QCoreApplication::translate("QPrintSettingsOutput", "Color") + QLatin1Char(':'));
    label->setBuddy(m_colors);
    QGroupBox *effects = m_chooser->findChild<QGroupBox *>();
    if (effects && effects->layout()) {
        effects->layout()->addWidget(label);
        effects->layout()->addWidget(m_colors);
    }
    connect(m_colors, &QComboBox::activated, this, [this] { m_colorChanged = true; });
    if (QComboBox *scripts = scriptList())
        connect(scripts, &QComboBox::activated, this, [this] { m_scriptChanged = true; });

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
    m_apply = buttons->button(QDialogButtonBox::Apply);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] { Q_EMIT applied(choice()); });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_chooser);
    layout->addWidget(buttons);
}

bool FontDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_chooser && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

QComboBox *FontDialog::scriptList() const
{
    // Qt's chooser has one drop-down list: the writing systems.
    for (QComboBox *box : m_chooser->findChildren<QComboBox *>())
        if (box != m_colors)
            return box;
    return nullptr;
}

void FontDialog::setChoice(const FontChoice &start)
{
    m_start = start;
    m_scriptChanged = false;
    m_colorChanged = false;
    // The chooser lists the writing systems in their enum's order, "Any" first.
    if (QComboBox *scripts = scriptList(); scripts && start.script >= 0 && start.script < scripts->count())
        scripts->setCurrentIndex(start.script);
    m_chooser->setCurrentFont(fontOfChoice(start));
    // A face this desktop lacks shows as the substitute the chooser picks;
    // unless the user picks another face, the name is kept.
    m_shownFamily = m_chooser->currentFont().family();

    // The automatic colour shows as black, the first of the list; a colour
    // that is not in the list gets an entry of its own.
    const QColor color = start.color.isValid() ? start.color : QColor(Qt::black);
    int index = m_colors->findData(color);
    if (index < 0) {
        m_colors->addItem(swatch(color), QString(), color);
        index = m_colors->count() - 1;
    }
    m_colors->setCurrentIndex(index);
}

FontChoice FontDialog::choice() const
{
    const QFont font = m_chooser->currentFont();
    FontChoice c;
    c.family = font.family() == m_shownFamily ? m_start.family : font.family();
    c.pointSize = font.pointSizeF() > 0 ? font.pointSizeF() : m_start.pointSize;
    c.weight = font.weight() > QFont::Normal ? 700 : 400;
    c.italic = font.italic();
    c.underline = font.underline();
    c.strikeOut = font.strikeOut();
    c.script = m_start.script;
    if (QComboBox *scripts = scriptList(); scripts && m_scriptChanged)
        c.script = qMax(0, scripts->currentIndex());
    // The black shown for the automatic colour stays automatic unless picked.
    c.color = m_colorChanged ? m_colors->currentData().value<QColor>() : m_start.color;
    c.scriptChanged = m_scriptChanged;
    c.colorChanged = m_colorChanged;
    return c;
}

std::optional<FontChoice> FontDialog::run(QWidget *parent, const FontChoice &start,
                                          const std::function<void(const FontChoice &)> &apply)
{
    FontDialog dialog(parent);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setChoice(start);
    if (apply)
        connect(&dialog, &FontDialog::applied, &dialog, apply);
    DialogPlacement::place(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.choice();
}
