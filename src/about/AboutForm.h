#pragma once
// The About box: product name, version, platform, a short description, the
// maker's details and the support address, which opens a new mail when
// clicked. Made hidden at start and kept until exit.

#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class MailHandOff;

// The support address the link and the problem report write to; fixed when
// the program is built.
extern const QString SupportMailAddress;

class TAboutF : public QDialog {
    Q_OBJECT
public:
    explicit TAboutF(QWidget *parent = nullptr);
    ~TAboutF() override;

    // Where the support link hands its address (none: nowhere).
    void setMailHandOff(MailHandOff *handOff) { m_handOff = handOff; }

    // Where the Windows fonts of the program (the box's, the editor's
    // Tahoma) are missing, the nearest in width stand in, so the texts keep
    // to their places beside the etched lines. This changes every font of
    // the program that names them, so it is done once at start-up, before
    // any font is resolved; the box's own fonts name the stand-ins
    // themselves and never change the editor's font.
    static void substituteFonts();

    // Shows the box modally, centred over `window`, until it is closed.
    void showModalOver(QWidget *window);

    void Button1Click();
    void Label6Click();
    void Label6MouseMove();
    void Label6MouseLeave();

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *AboutText = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label8 = nullptr;
    QLabel *Label9 = nullptr;
    QFrame *Bevel1 = nullptr;
    QFrame *Bevel2 = nullptr;
    QFrame *Bevel3 = nullptr;
    QFrame *Bevel4 = nullptr;
    QFrame *Bevel5 = nullptr;
    QFrame *Bevel6 = nullptr;
    QFrame *Bevel7 = nullptr;
    QFrame *Bevel8 = nullptr;
    QFrame *Bevel9 = nullptr;
    QFrame *Bevel10 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label10 = nullptr;
    QPushButton *Button1 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    MailHandOff *m_handOff = nullptr;
};

// The one About box of the program (null before start-up made it).
extern TAboutF *AboutF;
