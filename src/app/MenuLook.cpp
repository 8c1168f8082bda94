/*
 * Gives menu bars and menus a flat look with a coloured column at the left, and recolours the
 * tooltips. A single style object, made on first use, is set on the widget passed in and spreads
 * to the menus under its actions; as their event filter it also picks up menus added afterwards.
 * Qt then asks that style for margins and item sizes and calls it to paint, and what it does not
 * override falls through to Fusion. Measuring and painting use the same constants, so the room
 * reserved and the positions drawn change together. The application object must exist before the
 * style is first needed.
 */
#include "app/MenuLook.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QToolTip>

namespace MenuLook {

// Reads the colour with red in the lowest byte, the reverse of the usual RRGGBB order, and drops
// the top byte. For example 0x00C0A080 gives red 0x80, green 0xA0 and blue 0xC0.
QColor fromTColor(quint32 tcolor)
{
    return QColor(int(tcolor & 0xFF), int((tcolor >> 8) & 0xFF), int((tcolor >> 16) & 0xFF));
}

namespace {

// Geometry of a drop-down item, in device-independent pixels.
constexpr int ImageColumnWidth = 22; // the coloured column at the left
constexpr int MinItemHeight = 22;
constexpr int ItemTextPadding = 7;   // added to the text height
constexpr int CaptionGap = 8;        // image column to caption
constexpr int ShortcutGap = 24;      // caption column to shortcut column
constexpr int ArrowColumnWidth = 18; // right end, room for a submenu arrow
constexpr int SeparatorHeight = 5;
// Also the offset of the image column in paintMenuBackground, so the frame and the column move
// together.
constexpr int MenuFrameWidth = 1;
constexpr int MenuVMargin = 1;

// Drop-down menus use these fixed colours whatever the palette says; menu bar items take theirs
// from the palette unless highlighted.
const QColor White(255, 255, 255);
const QColor Text(0, 0, 0);
const QColor DisabledText(0x80, 0x80, 0x80);
const QColor MenuFrame(0x66, 0x66, 0x66);

// Set on individual widgets rather than on the application, so other widgets keep their own style.
// It is its own event filter on those widgets, which is why one shared instance must outlive them
// or at least stay alive while they are shown.
class FlatMenuStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style created here. Naming Fusion keeps the parts
    // not overridden below the same on every platform, instead of following the native style.
    FlatMenuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    {
        setObjectName(QStringLiteral("QuendalFlatMenu"));
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Alt pressed and released alone puts the menu bar in keyboard mode.
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    // Gives the look to the widget and the menus under its actions, and
    // follows menus added later.
    void attach(QWidget *widget)
    {
        if (!widget)
            return;
        // A widget that already has the style is not set up again, but its actions are still
        // walked, so a later call finds menus it has gained since.
        const bool seen = widget->style() == this;
        if (!seen) {
            widget->setStyle(this);
            widget->installEventFilter(this);
        }
        const QList<QAction *> actions = widget->actions();
        for (QAction *action : actions) {
            if (QMenu *menu = action->menu<QMenu *>()) {
                // Skipping menus that already carry the style ends the recursion; such a menu
                // follows its own additions through the filter.
                if (menu->style() != this)
                    attach(menu);
            }
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only watches: each case ends in the base class call, so the widget still gets its event.
        // An action may be given its menu after it was added, hence ActionChanged is handled like
        // ActionAdded, and Show catches what was missed by then.
        switch (event->type()) {
        case QEvent::ActionAdded:
        case QEvent::ActionChanged:
            if (QMenu *menu = static_cast<QActionEvent *>(event)->action()->menu<QMenu *>()) {
                if (menu->style() != this)
                    attach(menu);
            }
            break;
        case QEvent::Show:
            if (auto *widget = qobject_cast<QWidget *>(watched))
                attach(widget);
            break;
        default:
            break;
        }
        return QProxyStyle::eventFilter(watched, event);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_MenuPanelWidth:
            return MenuFrameWidth;
        // Must stay 0: items then start right after the frame, at the x where paintMenuBackground
        // puts the column. A margin here would shift the column drawn by the items against the one
        // drawn behind them.
        case PM_MenuHMargin:
            return 0;
        case PM_MenuVMargin:
            return MenuVMargin;
        case PM_MenuBarPanelWidth:
            return 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    // A caption 100 wide with a shortcut gives 22 + 8 + 100 + 18 + 24 = 172, before the menu adds
    // the shortcut text. A text height of 17 gives a 24 high item, while 14 gives 21 and is raised
    // to the minimum of 22. Separators have a fixed height and need no room for text.
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                           const QWidget *widget) const override
    {
        if (type == CT_MenuItem) {
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
                if (item->menuItemType == QStyleOptionMenuItem::Separator)
                    return QSize(ImageColumnWidth + CaptionGap, SeparatorHeight);
                // The menu adds the width of its widest shortcut text itself.
                int width = ImageColumnWidth + CaptionGap + contents.width() + ArrowColumnWidth;
                if (item->text.contains(QLatin1Char('\t')))
                    width += ShortcutGap;
                return QSize(width, qMax(contents.height() + ItemTextPadding, MinItemHeight));
            }
        }
        return QProxyStyle::sizeFromContents(type, option, contents, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        switch (element) {
        case PE_PanelMenu:
            paintMenuBackground(painter, option->rect);
            return;
        case PE_FrameMenu:
            painter->save();
            painter->setPen(MenuFrame);
            painter->setBrush(Qt::NoBrush);
            // A one pixel pen draws the right and bottom edges one pixel beyond the rectangle's
            // size, so it is shrunk by one to keep the frame inside the menu.
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            painter->restore();
            return;
        // Draws no panel, in step with the zero panel width above; the bar's background comes from
        // its items and its empty area.
        case PE_PanelMenuBar:
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        switch (element) {
        case CE_MenuItem:
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
                drawMenuItem(item, painter);
                return;
            }
            break;
        case CE_MenuEmptyArea:
            paintMenuBackground(painter, option->rect);
            return;
        case CE_MenuBarEmptyArea:
            painter->fillRect(option->rect, option->palette.window());
            return;
        case CE_MenuBarItem:
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
                drawMenuBarItem(item, painter);
                return;
            }
            break;
        default:
            break;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

private:
    // White with the image column running down the whole menu, so that the
    // margins above and below the items continue it.
    static void paintMenuBackground(QPainter *painter, const QRect &menuRect)
    {
        painter->fillRect(menuRect, White);
        const int left = menuRect.left() + MenuFrameWidth;
        painter->fillRect(QRect(left, menuRect.top(), ImageColumnWidth, menuRect.height()),
                          fromTColor(TColor::ImageBackground));
    }

    // Leaves its own pen and brush on the painter, so callers save the painter first and set the
    // text pen afterwards.
    static void drawSelection(QPainter *painter, const QRect &rect)
    {
        painter->fillRect(rect, fromTColor(TColor::SelectionFill));
        painter->setPen(fromTColor(TColor::SelectionOutline));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
    }

    // In a 22 wide column of a 24 high item the box side is min(22, 24) - 4 = 18. The mark is
    // inset by a quarter, 4.5 on each side, leaving 9 by 9 for the tick; a dot for exclusive items
    // loses one more pixel all round and is 7 across.
    static void drawCheck(QPainter *painter, const QRect &column, bool selected, bool exclusive)
    {
        const int side = qMin(column.width(), column.height()) - 4;
        QRect box(0, 0, side, side);
        box.moveCenter(column.center());
        painter->fillRect(box, fromTColor(selected ? TColor::CheckedImageBackSelected : TColor::CheckedImageBack));
        painter->setPen(fromTColor(TColor::SelectionOutline));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(box.adjusted(0, 0, -1, -1));

        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF mark = QRectF(box).adjusted(side * 0.25, side * 0.25, -side * 0.25, -side * 0.25);
        if (exclusive) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Text);
            painter->drawEllipse(mark.adjusted(1, 1, -1, -1));
        } else {
            QPainterPath tick;
            tick.moveTo(mark.left(), mark.top() + mark.height() * 0.55);
            tick.lineTo(mark.left() + mark.width() * 0.38, mark.bottom() - mark.height() * 0.05);
            tick.lineTo(mark.right(), mark.top() + mark.height() * 0.05);
            painter->setPen(QPen(Text, 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        }
        // Turned off again because the captions and the submenu arrow are drawn with the same
        // painter after this.
        painter->setRenderHint(QPainter::Antialiasing, false);
    }

    static void drawSubmenuArrow(QPainter *painter, const QRect &area, const QColor &colour)
    {
        // The triangle points right, 5 pixels wide and 9 high around the centre.
        const QPoint c = area.center();
        const QPolygon triangle({QPoint(c.x() - 2, c.y() - 4), QPoint(c.x() + 2, c.y()), QPoint(c.x() - 2, c.y() + 4)});
        painter->setPen(colour);
        painter->setBrush(colour);
        painter->drawPolygon(triangle);
    }

    // Paints in layers: background, selection, check mark, then text, so that the selection does
    // not cover the mark or the caption.
    void drawMenuItem(const QStyleOptionMenuItem *item, QPainter *painter) const
    {
        const QRect r = item->rect;
        const bool enabled = item->state & State_Enabled;
        const bool selected = item->state & State_Selected;
        const QRect column(r.left(), r.top(), ImageColumnWidth, r.height());

        painter->save();
        painter->fillRect(r, White);
        painter->fillRect(column, fromTColor(TColor::ImageBackground));

        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            const int y = r.top() + r.height() / 2;
            painter->setPen(fromTColor(TColor::Separator));
            // Starts just right of the column, so the column runs unbroken past the separator.
            painter->drawLine(column.right() + 1, y, r.right(), y);
            painter->restore();
            return;
        }

        // Not tied to the enabled state, unlike in the menu bar: a disabled item that Qt reports
        // as selected is highlighted too, with grey text.
        if (selected)
            drawSelection(painter, r);
        if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked)
            drawCheck(painter, column, selected, item->checkType == QStyleOptionMenuItem::Exclusive);

        painter->setFont(item->font);
        painter->setPen(enabled ? Text : DisabledText);
        const int textFlags = Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
        const int textLeft = column.right() + 1 + CaptionGap;
        // For an item 172 wide starting at x = 1, the right edge is 172, so the shortcut column
        // ends at 154 and the arrow has the 18 pixels from 155 to 172. Captions start at 31, after
        // the column and the gap.
        const int textRight = r.right() - ArrowColumnWidth; // last pixel of the shortcut column

        QString caption = item->text;
        // The tab separates caption and shortcut, as MainMenus::makeAction joins them. The
        // shortcut is cut off before the caption is drawn; without a tab the whole text is the
        // caption.
        const qsizetype tab = caption.indexOf(QLatin1Char('\t'));
        if (tab >= 0) {
            const QString shortcut = caption.mid(tab + 1);
            caption.truncate(tab);
            // The reserved width is the menu's widest shortcut; taking the larger value keeps the
            // rectangle wide enough for this text in any case. A width of 40 ending at 154 starts
            // at 115.
            const int shortcutWidth = qMax(item->reservedShortcutWidth, item->fontMetrics.horizontalAdvance(shortcut));
            const QRect shortcutRect(textRight - shortcutWidth + 1, r.top(), shortcutWidth, r.height());
            painter->drawText(shortcutRect, textFlags | Qt::AlignRight, shortcut);
        }
        painter->drawText(QRect(textLeft, r.top(), textRight - textLeft + 1, r.height()), textFlags | Qt::AlignLeft,
                          caption);

        if (item->menuItemType == QStyleOptionMenuItem::SubMenu)
            drawSubmenuArrow(painter, QRect(textRight + 1, r.top(), ArrowColumnWidth, r.height()),
                             enabled ? Text : DisabledText);
        painter->restore();
    }

    void drawMenuBarItem(const QStyleOptionMenuItem *item, QPainter *painter) const
    {
        const QRect r = item->rect;
        const bool enabled = item->state & State_Enabled;
        // Sunken counts as well as selected, so a pressed title is highlighted too; a disabled one
        // never is.
        const bool highlighted = enabled && (item->state & (State_Selected | State_Sunken));

        painter->save();
        if (highlighted)
            drawSelection(painter, r);
        else
            painter->fillRect(r, item->palette.window());
        painter->setFont(item->font);
        painter->setPen(
            highlighted ? Text
                        : item->palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter->drawText(r, Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine, item->text);
        painter->restore();
    }
};

// Widgets do not own the style set on them, so the application does. The guarded pointer becomes
// null when the style is deleted, and a later call then makes a new one. Sharing one instance is
// what lets attach recognise styled widgets by comparing pointers.
FlatMenuStyle *sharedStyle()
{
    static QPointer<FlatMenuStyle> style;
    if (!style) {
        style = new FlatMenuStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

// Menus under the widget's actions are covered by the same call, but a context menu that hangs
// under no menu bar needs its own. A null widget is ignored.
void apply(QWidget *menuBarOrMenu)
{
    sharedStyle()->attach(menuBarOrMenu);
}

// Changes the whole program, not one window. Both the tooltip palette and the application palette
// are copied, given the new base colour in every colour group and set back, so their other roles,
// the tooltip text colour among them, stay as they were.
void applyTooltipColour()
{
    const QColor colour = fromTColor(TColor::TooltipBackground);
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::All, QPalette::ToolTipBase, colour);
    QToolTip::setPalette(tips);

    QPalette app = QApplication::palette();
    app.setColor(QPalette::All, QPalette::ToolTipBase, colour);
    QApplication::setPalette(app);
}

} // namespace MenuLook
