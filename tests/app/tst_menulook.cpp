// The flat menu look and the tooltip colour, checked on rendered pixels.
// Each test leaves its picture as a PNG in the current folder for a person to
// look at.

#include "app/MenuLook.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolTip>
#include <QtTest>

namespace {

QColor pixel(const QImage &image, QPoint p)
{
    return image.pixelColor(p).toRgb();
}

// Rows of the rectangle where any pixel has exactly this colour.
QList<int> rowsWithColour(const QImage &image, const QRect &rect, const QColor &colour)
{
    QList<int> rows;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (pixel(image, {x, y}) == colour) {
                rows << y;
                break;
            }
        }
    }
    return rows;
}

int countColour(const QImage &image, const QRect &rect, const QColor &colour)
{
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += pixel(image, {x, y}) == colour;
    return n;
}

bool isDark(const QColor &c)
{
    return c.lightness() < 100;
}

// The rightmost column in rect holding a dark (text) pixel, or -1.
int rightmostDark(const QImage &image, const QRect &rect)
{
    for (int x = rect.right(); x >= rect.left(); --x)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            if (isDark(pixel(image, {x, y})))
                return x;
    return -1;
}

QImage grabImage(QWidget &widget, const QString &artefact)
{
    // Keep it in device pixels equal to logical ones, so rects map 1:1.
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1.0);
    image.save(QDir::current().filePath(artefact));
    return image;
}

const QColor white(255, 255, 255);
const QColor red(255, 0, 0);

} // namespace

class TestMenuLook : public QObject {
    Q_OBJECT

private slots:
    void fromTColor_data();
    void fromTColor();
    void dropDownMenu();
    void highlightedCheckItem();
    void shortcutColumnIsRightAligned();
    void menuBarTitles();
    void onlyMenusTakeTheLook();
    void tooltipColour();
};

void TestMenuLook::fromTColor_data()
{
    QTest::addColumn<quint32>("tcolor");
    QTest::addColumn<QColor>("expected");

    QTest::addRow("image column") << quint32(0x0004EEF4) << QColor(0xF4, 0xEE, 0x04);
    QTest::addRow("selection fill") << quint32(0x0001C5FE) << QColor(0xFE, 0xC5, 0x01);
    QTest::addRow("red") << quint32(0x000000FF) << QColor(255, 0, 0);
    QTest::addRow("separator") << quint32(0x004080FF) << QColor(0xFF, 0x80, 0x40);
    QTest::addRow("checked box") << quint32(0x006FB7FF) << QColor(0xFF, 0xB7, 0x6F);
    QTest::addRow("checked box highlighted") << quint32(0x000080FF) << QColor(255, 128, 0);
}

void TestMenuLook::fromTColor()
{
    QFETCH(quint32, tcolor);
    QFETCH(QColor, expected);
    QCOMPARE(MenuLook::fromTColor(tcolor), expected);
}

void TestMenuLook::dropDownMenu()
{
    QMenu menu;
    QAction *plain = menu.addAction(QStringLiteral("Новый\tCtrl+N"));
    QAction *check = menu.addAction(QStringLiteral("Перенос по словам"));
    check->setCheckable(true);
    check->setChecked(true);
    QAction *separator = menu.addSeparator();
    QMenu *insert = menu.addMenu(QStringLiteral("Вставка"));
    insert->addAction(QStringLiteral("Дата и время"));
    MenuLook::apply(&menu);

    menu.setActiveAction(plain);
    menu.resize(menu.sizeHint());
    const QImage image = grabImage(menu, QStringLiteral("menulook_menu.png"));

    const QColor column = MenuLook::fromTColor(MenuLook::TColor::ImageBackground);
    const QColor fill = MenuLook::fromTColor(MenuLook::TColor::SelectionFill);
    const QColor line = MenuLook::fromTColor(MenuLook::TColor::Separator);
    const QColor box = MenuLook::fromTColor(MenuLook::TColor::CheckedImageBack);

    // An inactive item: image column at its left, white to its right, an arrow
    // for the submenu at its right end.
    const QRect sub = menu.actionGeometry(insert->menuAction());
    QCOMPARE(pixel(image, {sub.left() + 3, sub.center().y()}), column);
    QCOMPARE(pixel(image, {sub.left() + 40, sub.top() + 1}), white);
    QCOMPARE(pixel(image, {sub.right() - 2, sub.top() + 1}), white);
    QVERIFY2(rightmostDark(image, sub) > sub.right() - 20, "no submenu arrow at the right end");

    // The active item: filled across its whole width, image column included,
    // outlined in red top and bottom.
    const QRect active = menu.actionGeometry(plain);
    QCOMPARE(pixel(image, {active.left() + 3, active.center().y()}), fill);
    QCOMPARE(pixel(image, {active.center().x(), active.top() + 2}), fill);
    QCOMPARE(pixel(image, {active.right() - 2, active.bottom() - 2}), fill);
    QCOMPARE(pixel(image, {active.center().x(), active.top()}), red);
    QCOMPARE(pixel(image, {active.center().x(), active.bottom()}), red);
    QCOMPARE(pixel(image, {active.left(), active.center().y()}), red);
    QCOMPARE(pixel(image, {active.right(), active.center().y()}), red);

    // The separator: one line from the right of the image column to the end.
    const QRect sep = menu.actionGeometry(separator);
    QVERIFY(sep.height() > 0);
    const QList<int> rows = rowsWithColour(image, sep, line);
    QCOMPARE(rows.size(), 1);
    const int y = rows.first();
    QCOMPARE(pixel(image, {sep.left() + 3, y}), column);
    int firstLinePixel = -1;
    for (int x = sep.left(); x <= sep.right() && firstLinePixel < 0; ++x)
        if (pixel(image, {x, y}) == line)
            firstLinePixel = x;
    QVERIFY2(firstLinePixel > sep.left() + 10 && firstLinePixel < sep.left() + 40,
             qPrintable(QString::number(firstLinePixel)));
    QCOMPARE(pixel(image, {firstLinePixel - 1, y}), column);
    QCOMPARE(pixel(image, {sep.right(), y}), line);
    QCOMPARE(countColour(image, QRect(firstLinePixel, y, sep.right() - firstLinePixel + 1, 1), line),
             sep.right() - firstLinePixel + 1);

    // The checked item: a box in the image column, filled, outlined in red,
    // with a dark check mark on it; no check drawn anywhere else.
    const QRect checked = menu.actionGeometry(check);
    const QRect checkColumn(checked.left(), checked.top(), firstLinePixel - checked.left(), checked.height());
    QVERIFY(countColour(image, checkColumn, box) > 30);
    QVERIFY(countColour(image, checkColumn, red) > 30);
    QVERIFY(rightmostDark(image, checkColumn) >= 0);
    const QRect captionArea(firstLinePixel, checked.top(), checked.right() - firstLinePixel + 1, checked.height());
    QCOMPARE(countColour(image, captionArea, box), 0);
    QCOMPARE(countColour(image, sub, box), 0);

    // The menu's frame surrounds it all; the column runs on into the margin
    // below the last item.
    QVERIFY(pixel(image, {0, 0}) != white);
    QCOMPARE(pixel(image, {sub.left() + 3, image.height() - 2}), column);
}

void TestMenuLook::highlightedCheckItem()
{
    QMenu menu;
    menu.addAction(QStringLiteral("Строка состояния"));
    QAction *check = menu.addAction(QStringLiteral("Только чтение"));
    check->setCheckable(true);
    check->setChecked(true);
    QAction *unchecked = menu.addAction(QStringLiteral("Липкие окошки"));
    unchecked->setCheckable(true);
    MenuLook::apply(&menu);

    menu.setActiveAction(check);
    menu.resize(menu.sizeHint());
    const QImage image = grabImage(menu, QStringLiteral("menulook_checked_active.png"));

    const QRect r = menu.actionGeometry(check);
    const QRect column(r.left(), r.top(), 24, r.height());
    QVERIFY(countColour(image, column, MenuLook::fromTColor(MenuLook::TColor::CheckedImageBackSelected)) > 30);
    QCOMPARE(countColour(image, column, MenuLook::fromTColor(MenuLook::TColor::CheckedImageBack)), 0);

    // An unchecked check item shows nothing in its column.
    const QRect u = menu.actionGeometry(unchecked);
    const QRect uColumn(u.left(), u.top(), 22, u.height());
    QCOMPARE(countColour(image, uColumn, MenuLook::fromTColor(MenuLook::TColor::ImageBackground)),
             uColumn.width() * uColumn.height());
}

void TestMenuLook::shortcutColumnIsRightAligned()
{
    // Shortcut texts of different widths end at the same column, right of the
    // longest caption, and the menu is wide enough for caption and shortcut.
    QMenu menu;
    QAction *longCaption = menu.addAction(QStringLiteral("Параметры страницы...\tCtrl+P"));
    QAction *shortShortcut = menu.addAction(QStringLiteral("Сохранить как...\tF5"));
    QAction *noShortcut = menu.addAction(QStringLiteral("Настройка печати..."));
    MenuLook::apply(&menu);
    menu.resize(menu.sizeHint());
    const QImage image = grabImage(menu, QStringLiteral("menulook_shortcuts.png"));

    const QRect a = menu.actionGeometry(longCaption);
    const QRect b = menu.actionGeometry(shortShortcut);
    const QRect c = menu.actionGeometry(noShortcut);
    const int endA = rightmostDark(image, a);
    const int endB = rightmostDark(image, b);
    QVERIFY(endA > 0 && endB > 0);
    QVERIFY2(qAbs(endA - endB) <= 1, qPrintable(QStringLiteral("%1 vs %2").arg(endA).arg(endB)));
    QVERIFY(endA < a.right() - 4);

    // Between the caption and the shortcut of the longest caption is a wide
    // gap of background, wider than any space between words.
    const QFontMetrics fm = menu.fontMetrics();
    int longestBlankRun = 0;
    int run = 0;
    bool textSeen = false;
    for (int x = a.left() + 24; x <= endA; ++x) {
        bool dark = false;
        for (int y = a.top(); y <= a.bottom(); ++y)
            dark |= isDark(pixel(image, {x, y}));
        if (dark) {
            if (textSeen)
                longestBlankRun = qMax(longestBlankRun, run);
            textSeen = true;
            run = 0;
        } else {
            ++run;
        }
    }
    QVERIFY2(longestBlankRun >= 16, qPrintable(QString::number(longestBlankRun)));

    // The item without shortcut has no text in the shortcut column.
    const QRect shortcutColumn(endA - fm.horizontalAdvance(QStringLiteral("Ctrl+P")), c.top(),
                               fm.horizontalAdvance(QStringLiteral("Ctrl+P")), c.height());
    QCOMPARE(rightmostDark(image, shortcutColumn), -1);
}

void TestMenuLook::menuBarTitles()
{
    QMainWindow window;
    QMenuBar *bar = window.menuBar();
    QMenu *file = bar->addMenu(QStringLiteral("Файл"));
    file->addAction(QStringLiteral("Новый\tCtrl+N"));
    QMenu *edit = bar->addMenu(QStringLiteral("Правка"));
    edit->addAction(QStringLiteral("Отмена\tCtrl+Z"));
    MenuLook::apply(bar);
    window.resize(400, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QRect fileRect = bar->actionGeometry(file->menuAction());
    const QRect editRect = bar->actionGeometry(edit->menuAction());
    const QColor barColour = bar->palette().color(QPalette::Window);

    QImage image = grabImage(*bar, QStringLiteral("menulook_menubar.png"));
    QCOMPARE(pixel(image, {fileRect.left() + 1, fileRect.top() + 1}), barColour);
    QCOMPARE(pixel(image, {bar->width() - 3, bar->height() / 2}), barColour);

    // The title under the mouse: filled and outlined in red; the other keeps
    // the bar's colour.
    QMouseEvent move(QEvent::MouseMove, fileRect.center(), bar->mapToGlobal(fileRect.center()), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QCOMPARE(bar->activeAction(), file->menuAction());
    image = grabImage(*bar, QStringLiteral("menulook_menubar_hover.png"));
    QCOMPARE(pixel(image, {fileRect.left() + 2, fileRect.top() + 2}),
             MenuLook::fromTColor(MenuLook::TColor::SelectionFill));
    QCOMPARE(pixel(image, {fileRect.center().x(), fileRect.top()}), red);
    QCOMPARE(pixel(image, {fileRect.left(), fileRect.center().y()}), red);
    QCOMPARE(pixel(image, {editRect.left() + 2, editRect.top() + 2}), barColour);

    // A menu added to the bar afterwards takes the look as well.
    QMenu *later = bar->addMenu(QStringLiteral("Вид"));
    QCOMPARE(later->style(), file->style());
    QMenu *nested = later->addMenu(QStringLiteral("Вставка"));
    QCOMPARE(nested->style(), file->style());
}

void TestMenuLook::onlyMenusTakeTheLook()
{
    QMainWindow window;
    QMenu *file = window.menuBar()->addMenu(QStringLiteral("Файл"));
    QMenu context;
    context.addAction(QStringLiteral("Вырезать"));
    QLabel label(QStringLiteral("x"), &window);
    MenuLook::apply(window.menuBar());
    MenuLook::apply(&context);

    QStyle *look = window.menuBar()->style();
    QVERIFY(look != QApplication::style());
    QCOMPARE(file->style(), look);
    QCOMPARE(context.style(), look);
    QCOMPARE(window.style(), QApplication::style());
    QCOMPARE(label.style(), QApplication::style());
}

void TestMenuLook::tooltipColour()
{
    MenuLook::applyTooltipColour();
    const QColor orange(255, 128, 0);
    QCOMPARE(QToolTip::palette().color(QPalette::Active, QPalette::ToolTipBase), orange);
    QCOMPARE(QToolTip::palette().color(QPalette::Inactive, QPalette::ToolTipBase), orange);
    QCOMPARE(QApplication::palette().color(QPalette::ToolTipBase), orange);

    // A tooltip that is really shown is painted in that colour.
    QWidget owner;
    owner.resize(200, 100);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QToolTip::showText(owner.mapToGlobal(QPoint(10, 10)), QStringLiteral("Строка состояния"), &owner);
    QWidget *tip = nullptr;
    QTRY_VERIFY((tip =
                     [] {
                         for (QWidget *w : QApplication::topLevelWidgets())
                             if (w->inherits("QTipLabel") && w->isVisible())
                                 return w;
                         return static_cast<QWidget *>(nullptr);
                     }())
                != nullptr);
    const QImage image = grabImage(*tip, QStringLiteral("menulook_tooltip.png"));
    QCOMPARE(pixel(image, {image.width() / 2, 2}), orange);
    QToolTip::hideText();
}

QTEST_MAIN(TestMenuLook)
#include "tst_menulook.moc"
