#include "about/AboutForm.h"

#include "resources/Texts.h"

TAboutF::TAboutF(QWidget *parent) : QDialog(parent)
{
    setFixedSize(363, 190);
    setWindowTitle(Texts::AppTitle);
}
