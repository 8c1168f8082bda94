#pragma once

#include <QDialog>

// The About box. Made hidden at start and kept until exit.
class TAboutF : public QDialog {
    Q_OBJECT
public:
    explicit TAboutF(QWidget *parent = nullptr);
};
