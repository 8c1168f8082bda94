#pragma once
// The font dialog of the Format menu: Qt's font chooser with the effects
// (strike-out, underline and a colour list) and OK, Cancel and Apply buttons.
// Qt's own dialog has neither the colour list nor Apply, so it is shown here
// as a part of a dialog of our own.

#include "core/DialogChoices.h"

#include <QDialog>
#include <functional>
#include <optional>

class QComboBox;
class QFontDialog;
class QPushButton;

class FontDialog : public QDialog {
    Q_OBJECT
public:
    explicit FontDialog(QWidget *parent = nullptr);

    // Fills the fields from a font and clears the change marks.
    void setChoice(const FontChoice &start);
    // The current choice, with the change marks of this opening.
    FontChoice choice() const;

    QFontDialog *fontChooser() const { return m_chooser; }
    QComboBox *colorList() const { return m_colors; }
    QPushButton *applyButton() const { return m_apply; }

    // Runs the dialog modally; see Prompts::chooseFont.
    static std::optional<FontChoice> run(QWidget *parent, const FontChoice &start,
                                         const std::function<void(const FontChoice &)> &apply);

Q_SIGNALS:
    void applied(const FontChoice &choice);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QComboBox *scriptList() const;

    QFontDialog *m_chooser = nullptr;
    QComboBox *m_colors = nullptr;
    QPushButton *m_apply = nullptr;
    FontChoice m_start;
    QString m_shownFamily; // the face the chooser shows for m_start.family
    bool m_scriptChanged = false;
    bool m_colorChanged = false;
};
