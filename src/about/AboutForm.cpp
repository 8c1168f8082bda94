#include "about/AboutForm.h"

#include "about/MailHandOff.h"
#include "about/ProblemReport.h"
#include "resources/Texts.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#ifndef QUENDAL_SUPPORT_MAIL_ADDRESS
#define QUENDAL_SUPPORT_MAIL_ADDRESS "help@qdl.invalid"
#endif

const QString SupportMailAddress = QStringLiteral(QUENDAL_SUPPORT_MAIL_ADDRESS);

TAboutF *AboutF = nullptr;

namespace {

// Colours as the box uses them.
const QColor ProductColour(255, 128, 0); // 0x000080FF
const QColor Red(255, 0, 0);             // clRed
const QColor Yellow(255, 255, 0);        // clYellow
const QColor Black(0, 0, 0);             // clBlack

// The platform the program was built for.
QString platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#elif defined(Q_OS_FREEBSD)
    return QStringLiteral("FreeBSD");
#else
    return QStringLiteral("Unix");
#endif
}

struct LabelLook {
    const char *family;
    int pixelHeight; // the font's height in pixels (a height of -11 is 8 pt at 96 DPI)
    bool bold;
    bool italic;
    QColor colour; // invalid: the system's window text colour
};

} // namespace

namespace {

// The faces nearest in width to the Windows fonts, where those are missing.
const QStringList &narrowSans()
{
    static const QStringList faces = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                      QStringLiteral("DejaVu Sans Condensed")};
    return faces;
}

} // namespace

void TAboutF::substituteFonts()
{
    for (const char *family : {"Tahoma", "MS Sans Serif", "Juice ITC"})
        if (QFont::substitutes(QString::fromLatin1(family)).isEmpty())
            QFont::insertSubstitutions(QString::fromLatin1(family), narrowSans());
}

namespace {

// The box's own fonts name their stand-ins themselves: the box changes no
// other font of the program, whenever it is made.
QFont boxFont(const char *family)
{
    QFont font;
    font.setFamilies(QStringList{QString::fromLatin1(family)} + narrowSans());
    return font;
}

QFont fontOf(const LabelLook &look)
{
    QFont font = boxFont(look.family);
    font.setPixelSize(look.pixelHeight);
    font.setBold(look.bold);
    font.setItalic(look.italic);
    return font;
}

} // namespace

namespace {

// A plain label at its place: opaque in the form's colour, its own font and
// colour. A label sized by its text takes the size of its text; the others
// keep their size and cut a longer text at their right edge.
QLabel *makeLabel(QWidget *form, const char *name, const QRect &at, const QString &text, const LabelLook &look,
                  bool autoSize)
{
    auto *label = new QLabel(text, form);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(fontOf(look));
    label->setAutoFillBackground(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(0, 0, 0, 0);
    label->setMargin(0);
    label->setIndent(0);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, form->palette().color(QPalette::Window));
    if (look.colour.isValid())
        palette.setColor(QPalette::WindowText, look.colour);
    label->setPalette(palette);
    label->setGeometry(at);
    if (autoSize)
        label->resize(label->sizeHint());
    return label;
}

// An etched line (two pixels high) or a lowered frame.
QFrame *makeBevel(QWidget *form, const char *name, const QRect &at)
{
    auto *bevel = new QFrame(form);
    bevel->setObjectName(QString::fromLatin1(name));
    bevel->setFrameShape(QFrame::Box);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setLineWidth(1);
    bevel->setGeometry(at);
    return bevel;
}

} // namespace

TAboutF::TAboutF(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutF"));
    setWindowTitle(Texts::AboutTitle);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(363, 190);
    setModal(true);
    QFont formFont = boxFont("MS Sans Serif");
    formFont.setPixelSize(11);
    setFont(formFont);

    const LabelLook text11{"Tahoma", 11, false, false, {}};
    const LabelLook red11{"Tahoma", 11, false, true, Red};

    // In the order they are made and painted: a later one covers an earlier one.
    Label1 = makeLabel(this, "Label1", {16, 8, 79, 21}, Texts::AboutProduct,
                       {"Juice ITC", 19, true, false, ProductColour}, true);
    Label2 = makeLabel(this, "Label2", {40, 48, 214, 13}, Texts::AboutPlatform.arg(platformName()), text11, true);
    AboutText = makeLabel(this, "AboutText", {32, 32, 134, 13}, Texts::AboutVersion, text11, true);
    AboutText->setToolTip(Texts::AboutVersionHint);
    Label4 =
        makeLabel(this, "Label4", {16, 64, 309, 33}, Texts::AboutPurpose, {"Tahoma", 9, false, false, Black}, false);
    Label4->setWordWrap(true);
    Label4->resize(309, Label4->heightForWidth(309));
    Label5 = makeLabel(this, "Label5", {24, 106, 257, 13}, Texts::AboutAuthors, red11, false);
    Label6 = makeLabel(this, "Label6", {104, 122, 89, 13}, SupportMailAddress, red11, false);
    Label6->setCursor(Qt::PointingHandCursor);
    Label6->setMouseTracking(true);
    Label6->installEventFilter(this);
    Label7 = makeLabel(this, "Label7", {200, 122, 89, 13}, Texts::AboutChat, red11, false);
    Label8 = makeLabel(this, "Label8", {32, 144, 160, 13}, Texts::AboutPlace, text11, true);
    Label9 = makeLabel(this, "Label9", {8, 165, 97, 14}, Texts::AboutCopyright, {"Tahoma", 12, true, false, {}}, true);
    Bevel1 = makeBevel(this, "Bevel1", {104, 19, 249, 2});
    Bevel2 = makeBevel(this, "Bevel2", {15, 8, 82, 23});
    Bevel3 = makeBevel(this, "Bevel3", {120, 171, 153, 2});
    Bevel4 = makeBevel(this, "Bevel4", {176, 37, 177, 2});
    Bevel5 = makeBevel(this, "Bevel5", {264, 53, 89, 2});
    Bevel6 = makeBevel(this, "Bevel6", {288, 111, 65, 2});
    Bevel7 = makeBevel(this, "Bevel7", {288, 127, 65, 2});
    Bevel8 = makeBevel(this, "Bevel8", {200, 149, 153, 2});
    Bevel9 = makeBevel(this, "Bevel9", {256, 91, 97, 2});
    Bevel10 = makeBevel(this, "Bevel10", {304, 69, 49, 2});
    Label3 = makeLabel(this, "Label3", {59, 122, 38, 13}, Texts::AboutMailLabel, red11, true);
    Label10 = makeLabel(this, "Label10", {272, 6, 64, 13}, Texts::AboutMaker, {"Tahoma", 11, true, false, {}}, true);

    Button1 = new QPushButton(Texts::AboutClose, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(280, 160, 75, 25);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    Button1->setFocus();
    connect(Button1, &QPushButton::clicked, this, &TAboutF::Button1Click);
}

TAboutF::~TAboutF()
{
    if (AboutF == this)
        AboutF = nullptr;
}

void TAboutF::showModalOver(QWidget *window)
{
    if (isVisible())
        return;
    if (window) {
        const QRect over = window->frameGeometry();
        move(over.center() - rect().center());
    }
    Button1->setFocus();
    exec();
}

void TAboutF::Button1Click()
{
    done(QDialog::Accepted);
}

void TAboutF::Label6Click()
{
    // The link's failure is not reported.
    if (m_handOff)
        m_handOff->open(ProblemReport::linkAddress(SupportMailAddress), nullptr);
}

void TAboutF::Label6MouseMove()
{
    QPalette palette = Label6->palette();
    palette.setColor(QPalette::WindowText, Yellow);
    Label6->setPalette(palette);
}

void TAboutF::Label6MouseLeave()
{
    QPalette palette = Label6->palette();
    palette.setColor(QPalette::WindowText, Red);
    Label6->setPalette(palette);
}

bool TAboutF::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Label6) {
        switch (event->type()) {
        case QEvent::MouseMove:
            Label6MouseMove();
            break;
        case QEvent::Leave:
            Label6MouseLeave();
            break;
        case QEvent::MouseButtonRelease: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && Label6->rect().contains(mouse->position().toPoint()))
                Label6Click();
            break;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutF::keyPressEvent(QKeyEvent *event)
{
    // The box has no cancel button: Esc leaves it open.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
