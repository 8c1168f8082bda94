#pragma once
// The modeless find and replace dialogs. Each is one object for the run: it
// keeps its search text, its replacement, its options and where it was last
// closed. The fields it shows are read back into that state when a button is
// pressed, and filled from it when the dialog opens.

#include "editing/TextSearch.h"

#include <QDialog>
#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class SearchDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Find, Replace };
    enum class Button { FindNext, Replace, ReplaceAll };

    // The longest search text or replacement a dialog keeps.
    static constexpr int MaxTextLength = 255;

    SearchDialog(Kind kind, QWidget *parent);
    ~SearchDialog() override;

    Kind kind() const { return m_kind; }

    // The dialog object's state; a longer text is cut to MaxTextLength.
    QString findText() const { return m_findText; }
    void setFindText(const QString &text);
    QString replaceText() const { return m_replaceText; }
    void setReplaceText(const QString &text);
    // The replace dialog always searches downward.
    TextSearch::Options options() const { return m_options; }
    void setOptions(const TextSearch::Options &options);

    // Shows the dialog modeless: the first time centred horizontally on the
    // monitor of the active window with its top at one third of the free
    // height, later where it was closed. An open dialog is only raised; its
    // fields are not refilled.
    void present();

    // Moves the open dialog vertically off a place of the text (screen
    // coordinates): the rectangle of its first character and the point 20
    // pixels below the start of the character after it. Above it when there
    // is room on the screen, else below, else nowhere.
    void moveOff(const QRect &firstCharacter, const QPoint &belowNext);

    // Where the dialog was when last closed (or moved off a match).
    std::optional<QPoint> rememberedPosition() const { return m_position; }

Q_SIGNALS:
    // A button was pressed; the state holds what the fields showed.
    void buttonPressed(SearchDialog::Button button);

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void fillFields();
    void readFields();
    void press(Button button);
    void updateButtons();
    // Keeps the dialog's present place for its next opening.
    void remember();

    Kind m_kind;
    QString m_findText;
    QString m_replaceText;
    TextSearch::Options m_options;
    std::optional<QPoint> m_position;
    std::optional<QPoint> m_area; // the same place, as the top left of its own area

    QLineEdit *m_findEdit = nullptr;
    QLineEdit *m_replaceEdit = nullptr;
    QCheckBox *m_wholeWord = nullptr;
    QCheckBox *m_matchCase = nullptr;
    QRadioButton *m_up = nullptr;
    QRadioButton *m_down = nullptr;
    QList<QPushButton *> m_searchButtons;
    QPushButton *m_findNext = nullptr;
};
