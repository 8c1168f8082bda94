// The About box read from its widgets: texts, places, fonts and colours, the
// support link's hover colours, how it opens and how it closes.

#include "TestSupport.h"

#include "about/AboutForm.h"
#include "app/MainForm.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const QColor Red(255, 0, 0);
const QColor Yellow(255, 255, 0);

// QLabel draws its text in the palette's WindowText role, so this is the colour on screen as long
// as no style sheet overrides it.
QColor textColour(const QWidget *label)
{
    return label->palette().color(QPalette::WindowText);
}

} // namespace

// Tests that need only the box build a fresh TAboutF, so a colour or visibility changed by one
// cannot reach the next. The last one takes the box from a whole TestWindow, since it needs the
// menu command and the main window's position.
class TestAboutForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void form();
    void labels_data();
    void labels();
    void defaultAddressFits();
    void bevels_data();
    void bevels();
    void paintOrder();
    void supportLinkHover();
    void supportLinkClick();
    void enterClosesEscDoesNot_data();
    void enterClosesEscDoesNot();
    void opensCentredOverTheWindowOnce();
};

void TestAboutForm::form()
{
    TAboutF about;
    QCOMPARE(about.windowTitle(), QStringLiteral("О программе"));
    QCOMPARE(about.size(), QSize(363, 190));
    // Minimum and maximum equal to the size mean the user cannot resize the box.
    QCOMPARE(about.minimumSize(), QSize(363, 190));
    QCOMPARE(about.maximumSize(), QSize(363, 190));
    QVERIFY(about.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(about.isModal());

    QCOMPARE(about.Button1->text(), QStringLiteral("Закрыть"));
    QCOMPARE(about.Button1->geometry(), QRect(280, 160, 75, 25));
    QVERIFY(about.Button1->isDefault());
    QCOMPARE(about.Button1->font().pixelSize(), 11);
    // The button is the only control that takes the focus.
    for (QWidget *child : about.findChildren<QWidget *>())
        if (child != about.Button1)
            QCOMPARE(child->focusPolicy(), Qt::NoFocus);

    QCOMPARE(about.AboutText->toolTip(), QStringLiteral("Дата создания - 30.07.2008"));
    QVERIFY(about.Label10->toolTip().isEmpty());
}

// One row per label. The place and size in "at" are in the form's coordinates; how much of the
// size counts is decided in labels() from "autoSize" and, for Label4, from its name.
void TestAboutForm::labels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("at"); // width and height checked when the label keeps its size
    QTest::addColumn<bool>("autoSize");
    QTest::addColumn<QString>("text"); // empty: our own text, not checked here
    QTest::addColumn<int>("pixelHeight");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QColor>("colour"); // invalid: the system's window text colour

    // A default-constructed QColor is invalid; labels() then compares with the application palette
    // instead of a fixed colour.
    const QColor window;
    QTest::newRow("Label1") << "Label1" << QRect(16, 8, 79, 21) << true << "Quendal" << 19 << true << false
                            << QColor(255, 128, 0);
    QTest::newRow("Label2") << "Label2" << QRect(40, 48, 214, 13) << true << "Платформа - Linux" << 11 << false << false
                            << window;
    QTest::newRow("AboutText") << "AboutText" << QRect(32, 32, 134, 13) << true << "Версия - 1.0.2 (Сборка 29)" << 11
                               << false << false << window;
    QTest::newRow("Label4") << "Label4" << QRect(16, 64, 309, 33) << false
                            << "Этот редактор сделан специально для быстроты и комфорта в использовании, а также для "
                               "замены стандартного блокнота Windows. "
                            << 9 << false << false << QColor(0, 0, 0);
    QTest::newRow("Label5") << "Label5" << QRect(24, 106, 257, 13) << false << "" << 11 << false << true << Red;
    // The constant is used here, so the row holds for whatever address the program is built with.
    QTest::newRow("Label6") << "Label6" << QRect(104, 122, 89, 13) << false << SupportMailAddress << 11 << false << true
                            << Red;
    QTest::newRow("Label7") << "Label7" << QRect(200, 122, 89, 13) << false << "" << 11 << false << true << Red;
    QTest::newRow("Label8") << "Label8" << QRect(32, 144, 160, 13) << true << "" << 11 << false << false << window;
    QTest::newRow("Label9") << "Label9" << QRect(8, 165, 97, 14) << true << "" << 12 << true << false << window;
    QTest::newRow("Label3") << "Label3" << QRect(59, 122, 38, 13) << true << " E-mail: " << 11 << false << true << Red;
    QTest::newRow("Label10") << "Label10" << QRect(272, 6, 64, 13) << true << "" << 11 << true << false << window;
}

void TestAboutForm::labels()
{
    QFETCH(QString, name);
    QFETCH(QRect, at);
    QFETCH(bool, autoSize);
    QFETCH(QString, text);
    QFETCH(int, pixelHeight);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QColor, colour);

    TAboutF about;
    auto *label = about.findChild<QLabel *>(name);
    QVERIFY(label);
    QCOMPARE(label->pos(), at.topLeft());
    // The width of an auto-sized label depends on the fonts installed, so only its top left corner
    // is taken from the row and its size is compared with its own size hint. Label1, for one, must
    // be at 16, 8, but need not be 79 pixels wide.
    if (autoSize)
        QCOMPARE(label->size(), label->sizeHint()); // the size of its text
    else if (name == QLatin1String("Label4"))
        QCOMPARE(label->width(), at.width()); // word-wrapped to its width
    else
        QCOMPARE(label->size(), at.size());
    // A row without a text still demands that the label is not blank.
    if (!text.isEmpty())
        QCOMPARE(label->text(), text);
    else
        QVERIFY(!label->text().isEmpty());
    QCOMPARE(label->font().pixelSize(), pixelHeight);
    QCOMPARE(label->font().bold(), bold);
    QCOMPARE(label->font().italic(), italic);
    QCOMPARE(textColour(label), colour.isValid() ? colour : QApplication::palette().color(QPalette::WindowText));
    // Opaque, in the form's colour.
    QVERIFY(label->autoFillBackground());
    // autoFillBackground paints with the Window role, so the same colour there makes the label
    // blend into the form.
    QCOMPARE(label->palette().color(QPalette::Window), about.palette().color(QPalette::Window));
}

// The support address the program is built with by default is shown whole
// in its label, in the label's own font.
void TestAboutForm::defaultAddressFits()
{
    TAboutF about;
    auto *label = about.findChild<QLabel *>(QStringLiteral("Label6"));
    QVERIFY(label);
    // Measured with the literal default and not the constant, so the result does not depend on the
    // address of this build.
    const int needed = QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("help@qdl.invalid"));
    // contentsRect() leaves out frame and margins, which is the room the text really has. On
    // failure both widths are printed.
    QVERIFY2(needed <= label->contentsRect().width(),
             qPrintable(QStringLiteral("%1 px wanted, %2 px shown").arg(needed).arg(label->contentsRect().width())));
}

// Bevels of height 2 are horizontal rules. Bevel2 is the exception: it spans x 15 to 96 and so
// encloses Label1, which spans 16 to 94.
void TestAboutForm::bevels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("at");
    QTest::newRow("Bevel1") << "Bevel1" << QRect(104, 19, 249, 2);
    QTest::newRow("Bevel2") << "Bevel2" << QRect(15, 8, 82, 23);
    QTest::newRow("Bevel3") << "Bevel3" << QRect(120, 171, 153, 2);
    QTest::newRow("Bevel4") << "Bevel4" << QRect(176, 37, 177, 2);
    QTest::newRow("Bevel5") << "Bevel5" << QRect(264, 53, 89, 2);
    QTest::newRow("Bevel6") << "Bevel6" << QRect(288, 111, 65, 2);
    QTest::newRow("Bevel7") << "Bevel7" << QRect(288, 127, 65, 2);
    QTest::newRow("Bevel8") << "Bevel8" << QRect(200, 149, 153, 2);
    QTest::newRow("Bevel9") << "Bevel9" << QRect(256, 91, 97, 2);
    QTest::newRow("Bevel10") << "Bevel10" << QRect(304, 69, 49, 2);
}

void TestAboutForm::bevels()
{
    QFETCH(QString, name);
    QFETCH(QRect, at);
    TAboutF about;
    // QLabel is a QFrame as well, so the type alone would not single out a bevel; the object name
    // does.
    auto *bevel = about.findChild<QFrame *>(name);
    QVERIFY(bevel);
    QCOMPARE(bevel->geometry(), at);
    QCOMPARE(bevel->frameShape(), QFrame::Box);
    QCOMPARE(bevel->frameShadow(), QFrame::Sunken);
}

// Qt paints sibling widgets in the order of children(), later ones on top. This matters because
// the labels are opaque: Bevel2 and Label1 both start at y 8, and the bevel's upper edge shows
// only because Bevel2 comes after Label1.
void TestAboutForm::paintOrder()
{
    TAboutF about;
    QStringList order;
    for (QObject *child : about.children())
        if (child->isWidgetType())
            order << child->objectName();
    QCOMPARE(order, QStringList({"Label1", "Label2", "AboutText", "Label4", "Label5",  "Label6", "Label7", "Label8",
                                 "Label9", "Bevel1", "Bevel2",    "Bevel3", "Bevel4",  "Bevel5", "Bevel6", "Bevel7",
                                 "Bevel8", "Bevel9", "Bevel10",   "Label3", "Label10", "Button1"}));
}

void TestAboutForm::supportLinkHover()
{
    TAboutF about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.Label6->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(textColour(about.Label6), Red);
    QTest::mouseMove(about.Label6, QPoint(10, 6));
    // The simulated mouse move may reach the label through the event loop, so the colour is polled
    // for.
    QTRY_COMPARE(textColour(about.Label6), Yellow);
    QEvent leave(QEvent::Leave);
    // sendEvent() delivers before it returns, so a plain comparison is enough here.
    QApplication::sendEvent(about.Label6, &leave);
    QCOMPARE(textColour(about.Label6), Red);
    // The colour is the only state that changes, and it stays while hidden.
    about.Label6MouseMove();
    about.hide();
    QCOMPARE(textColour(about.Label6), Yellow);
}

void TestAboutForm::supportLinkClick()
{
    TAboutF about;
    // Stands in for the mail program and records the addresses given to it, so no real one is
    // started.
    ScriptedMailHandOff mail;
    about.setMailHandOff(&mail);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.Label6, Qt::LeftButton, {}, QPoint(10, 6));
    QCOMPARE(mail.addresses, QStringList{QStringLiteral("mailto:") + SupportMailAddress});
    // Label5 looks like the link, red and italic too, but a click on it must add nothing: the
    // count stays at 1.
    QTest::mouseClick(about.Label5, Qt::LeftButton, {}, QPoint(10, 6));
    QCOMPARE(mail.addresses.size(), 1);
}

void TestAboutForm::enterClosesEscDoesNot_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    // Qt has separate codes for the main Enter key (Key_Return) and the keypad's (Key_Enter), so
    // both need a row.
    QTest::newRow("Enter") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << true;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << false;
}

void TestAboutForm::enterClosesEscDoesNot()
{
    QFETCH(int, key);
    QFETCH(bool, closes);
    TAboutF about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    about.activateWindow();
    // Activation is up to the window system and comes later, so the test waits until the button
    // has the focus. A key sent sooner could find no focus widget at all.
    QTRY_COMPARE(QApplication::focusWidget(), about.Button1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // Closing hides the box, so a key that closes it leaves isVisible() false.
    QCOMPARE(about.isVisible(), !closes);
}

void TestAboutForm::opensCentredOverTheWindowOnce()
{
    TestWindow w;
    w.form->move(100, 120);
    TAboutF &about = w.aboutBox();
    QPoint centre;
    bool visible = false;
    int seenOpen = 0;
    // Queued before the command is triggered, because trigger() does not return until the modal
    // box is closed. The timer fires in the box's own event loop, where the lambda looks at the
    // open box and then closes it; without the click at its end the test would hang.
    QTimer::singleShot(0, &about, [&] {
        visible = about.isVisible();
        centre = about.frameGeometry().center();
        // A second F1 while it is open does nothing.
        QTest::keyClick(about.Button1, Qt::Key_F1);
        // The handler is called directly as well, so the case holds even if the key never gets as
        // far as the command.
        w.form->about1Click();
        seenOpen = about.isVisible();
        // Must come last: the position and visibility above have to be read while the box is open.
        about.Button1->click();
    });
    w.form->action(QStringLiteral("about1"))->trigger();
    QVERIFY(visible);
    QVERIFY(seenOpen);
    QVERIFY(!about.isVisible());
    // Centred within the few pixels of a window frame that is not known
    // before the box is first shown.
    const QPoint offset = centre - w.form->frameGeometry().center();
    // manhattanLength() adds the two distances: an offset of 3, -3 gives 6 and passes, 4, 3 gives
    // 7 and fails.
    QVERIFY2(offset.manhattanLength() <= 6, qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    QVERIFY(w.prompts.errors.isEmpty());
}

QTEST_MAIN(TestAboutForm)
#include "tst_aboutform.moc"
