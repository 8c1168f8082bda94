/*
 * Holds the window's menus as flat tables and translates keys and edit commands into them. A key
 * press goes through shortcutValue, which gives an integer in the same form as the shortcut field
 * of a menu item, so the two can be compared directly. An edit command goes through itemOf to an
 * item name, and handlerOf looks that name up in the main menu. The tables are built on first use
 * and then shared by reference, while withAccessKeys works only on the captions it is given.
 */
#include "app/CommandTable.h"

#include "app/MainForm.h"
#include "app/ViewOptions.h"

#include <QByteArray>
#include <QChar>
#include <QSet>

namespace Commands {

namespace {
constexpr int Ctrl = CtrlBit;
constexpr int VkEscape = 27;
// The function keys have consecutive codes, so the tables write F3 as VkF1 + 2 (0x72) and F5 as
// VkF1 + 4 (0x74).
constexpr int VkF1 = 0x70;

// A view option's menu item: its name and caption, checked as its default.
Item optionItem(const ViewOptions::Option &option, Handler handler)
{
    // The default only chooses between the two checkable states; an option's item never gets
    // Check::None.
    const Check check = option.defaultValue ? Check::AutoChecked : Check::Auto;
    return {option.item, option.caption, 1, 0, "", check, handler};
}
} // namespace

// The list is flat: an item belongs to the nearest earlier item of smaller depth, so Date1 and pi1
// (depth 2) sit under N2 (depth 1), which sits under Edit1. Moving a row can therefore change its
// parent, and also which of two items with the same shortcut comes first.
const QList<Item> &mainMenu()
{
    static const QList<Item> items = {
        {"File1", "Файл", 0, 0, "", Check::None, nullptr},
        {"new1", "Новый", 1, Ctrl + 'N', "Ctrl+N", Check::None, &TForm1::new1Click},
        {"open1", "Открыть", 1, Ctrl + 'O', "Ctrl+O", Check::None, &TForm1::open1Click},
        {"save1", "Сохранить", 1, Ctrl + 'S', "Ctrl+S", Check::None, &TForm1::save1Click},
        {"saveas1", "Сохранить как...", 1, VkF1 + 4, "F5", Check::None, &TForm1::saveas1Click},
        {"N8", "-", 1, 0, "", Check::None, nullptr},
        {"print1", "Печать", 1, Ctrl + 'P', "Ctrl+P", Check::None, &TForm1::print1Click},
        {"PrintSetup1", "Настройка печати...", 1, 0, "", Check::None, &TForm1::PrintSetup1Click},
        {"PageSetup1", "Параметры страницы...", 1, 0, "", Check::None, &TForm1::PageSetup1Click},
        {"N7", "-", 1, 0, "", Check::None, nullptr},
        {"exit1", "Выход", 1, VkEscape, "Esc", Check::None, &TForm1::exit1Click},

        {"Edit1", "Правка", 0, 0, "", Check::None, nullptr},
        {"undo1", "Отмена", 1, Ctrl + 'Z', "Ctrl+Z", Check::None, &TForm1::undo1Click},
        {"redo1", "Возврат", 1, Ctrl + 'Q', "Ctrl+Q", Check::None, &TForm1::redo1Click},
        {"N12", "-", 1, 0, "", Check::None, nullptr},
        {"cut1", "Вырезать", 1, Ctrl + 'X', "Ctrl+X", Check::None, &TForm1::cut1Click},
        {"copy1", "Копировать", 1, Ctrl + 'C', "Ctrl+C", Check::None, &TForm1::copy1Click},
        // Ctrl+P is Print's (found first); the menu shows the key that pastes.
        {"paste1", "Вставить", 1, Ctrl + 'P', "Ctrl+V", Check::None, &TForm1::paste1Click},
        {"delete1", "Удалить", 1, Ctrl + 'D', "Ctrl+D", Check::None, &TForm1::delete1Click},
        {"N19", "-", 1, 0, "", Check::None, nullptr},
        {"Find1", "Найти...", 1, Ctrl + 'F', "Ctrl+F", Check::None, &TForm1::Find1Click},
        {"findnext1", "Найти далее", 1, VkF1 + 2, "F3", Check::None, &TForm1::findnext1Click},
        {"replace1", "Заменить...", 1, Ctrl + 'R', "Ctrl+R", Check::None, &TForm1::replace1Click},
        {"N20", "-", 1, 0, "", Check::None, nullptr},
        {"N2", "Вставка", 1, 0, "", Check::None, nullptr},
        {"Date1", "Дата и время", 2, 0, "", Check::None, &TForm1::Date1Click},
        {"pi1", "Число pi", 2, 0, "", Check::None, &TForm1::pi1Click},
        {"N3", "-", 1, 0, "", Check::None, nullptr},
        {"selectall1", "Выделить все", 1, Ctrl + 'A', "Ctrl+A", Check::None, &TForm1::selectall1Click},
        {"clear1", "Очистить", 1, Ctrl + 'W', "Ctrl+W", Check::None, &TForm1::clear1Click},

        {"Format1", "Формат", 0, 0, "", Check::None, nullptr},
        optionItem(ViewOptions::WordWrap, &TForm1::wordwrap1Click),
        optionItem(ViewOptions::ReadOnly, &TForm1::Readonly1Click),
        {"N1", "-", 1, 0, "", Check::None, nullptr},
        {"N16", "Шрифт...", 1, 0, "", Check::None, &TForm1::N16Click},
        {"N17", "Цвет текста...", 1, 0, "", Check::None, &TForm1::N17Click},
        {"N18", "Цвет фона...", 1, 0, "", Check::None, &TForm1::N18Click},

        {"view1", "Вид", 0, 0, "", Check::None, nullptr},
        optionItem(ViewOptions::StatusBar, &TForm1::stbar1Click),
        optionItem(ViewOptions::StayOnTop, &TForm1::Alwaysontop1Click),
        optionItem(ViewOptions::FormMagnet, &TForm1::Magnet1Click),
        {"N4", "-", 1, 0, "", Check::None, nullptr},
        {"Refresh1", "Обновить", 1, 0, "", Check::None, &TForm1::Refresh1Click},

        {"Help1", "Помощь", 0, 0, "", Check::None, nullptr},
        {"SendError1", "Сообщить об ошибке", 1, 0, "", Check::None, &TForm1::SendError1Click},
        {"N23", "-", 1, 0, "", Check::None, nullptr},
        {"about1", "О программе", 1, VkF1, "F1", Check::None, &TForm1::about1Click},
    };
    return items;
}

// The items have names of their own (N5 here, cut1 in the main menu) and carry no shortcut, so a
// key value is matched against the main menu's rows. handlerOf does not search this list.
const QList<Item> &contextMenu()
{
    static const QList<Item> items = {
        {"N5", "Вырезать", 1, 0, "", Check::None, &TForm1::cut1Click},
        {"N6", "Копировать", 1, 0, "", Check::None, &TForm1::copy1Click},
        {"N9", "Вставить", 1, 0, "", Check::None, &TForm1::paste1Click},
        {"N15", "-", 1, 0, "", Check::None, nullptr},
        {"Find2", "Найти...", 1, 0, "", Check::None, &TForm1::Find1Click},
        {"N21", "-", 1, 0, "", Check::None, nullptr},
        {"N10", "Удалить", 1, 0, "", Check::None, &TForm1::delete1Click},
        {"N13", "Выделить все", 1, 0, "", Check::None, &TForm1::selectall1Click},
        {"N11", "-", 1, 0, "", Check::None, nullptr},
        {"N14", "Отменить", 1, 0, "", Check::None, &TForm1::undo1Click},
    };
    return items;
}

const Item &windowMenuItem()
{
    static const Item item = {"newWindow1", " Новое окно", 1, 0, "", Check::None, &TForm1::newWindow1Click};
    return item;
}

// The strings must match the names in mainMenu letter for letter. If an item is renamed only
// there, handlerOf no longer finds it and returns null.
const char *itemOf(EditCommand command)
{
    switch (command) {
    case EditCommand::Undo:
        return "undo1";
    case EditCommand::Redo:
        return "redo1";
    case EditCommand::Cut:
        return "cut1";
    case EditCommand::Copy:
        return "copy1";
    case EditCommand::Paste:
        return "paste1";
    case EditCommand::SelectAll:
        return "selectall1";
    }
    // Reached only by a value without a case above. With no default label, compilers can warn when
    // EditCommand gains a value that is not handled here.
    return "";
}

// The result may be null, so it has to be tested before it is called through.
Handler handlerOf(EditCommand command)
{
    const char *name = itemOf(command);
    // qstrcmp compares the characters; == on the two pointers would compare addresses, which need
    // not be equal for equal names.
    for (const Item &item : mainMenu())
        if (qstrcmp(item.name, name) == 0)
            return item.handler;
    return nullptr;
}

namespace {

// The Latin letter or digit at an X keycode (evdev numbering + 8), 0 if none.
int latinKeyAt(quint32 keycode)
{
    // Each row starts with the keycode of its first key, followed by up to eleven characters for
    // the keys to its right; 0 fills the places without a letter or digit.
    static const char rows[][12] = {
        {10, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 0},
        {24, 'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', 0},
        {38, 'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', 0, 0},
        {52, 'Z', 'X', 'C', 'V', 'B', 'N', 'M', 0, 0, 0, 0},
    };
    for (const auto &row : rows) {
        const quint32 first = quint32(row[0]);
        // Keycode 39 falls in the row starting at 38 and reads row[2], 'S'. The limit of 11 keeps
        // the index within the 12 entries, and a filler 0, as at keycode 47, fails the test and
        // ends in the return below.
        if (keycode >= first && keycode < first + 11 && row[keycode - first + 1])
            return row[keycode - first + 1];
    }
    return 0;
}

} // namespace

// Ctrl+S gives 0x53 + 0x4000 = 0x4053, the value save1 stores. Outside Windows, Ctrl+Ы with
// keycode 39 is first turned into 'S' and gives the same value.
int shortcutValue(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode)
{
    int vk = 0;
#ifndef Q_OS_WIN
    // A letter of a non-Latin layout: the key at the same place.
    if (qtKey > 0x7F && qtKey < 0x10000 && QChar(char16_t(qtKey)).isLetter() && latinKeyAt(nativeScanCode))
        qtKey = latinKeyAt(nativeScanCode);
#else
    Q_UNUSED(nativeScanCode);
#endif
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        vk = qtKey; // the key codes of letters and digits are their upper-case characters
    else if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        vk = VkF1 + (qtKey - Qt::Key_F1);
    else {
        // Except for Space, Qt numbers these keys far above the range of the stored key codes, so
        // each is mapped to its Windows virtual-key code.
        switch (qtKey) {
        case Qt::Key_Escape:
            vk = VkEscape;
            break;
        case Qt::Key_Tab:
        // Qt reports Shift+Tab as Key_Backtab; the Shift bit is added below, giving 0x2009.
        case Qt::Key_Backtab:
            vk = 0x09;
            break;
        case Qt::Key_Backspace:
            vk = 0x08;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            vk = 0x0D;
            break;
        case Qt::Key_Space:
            vk = 0x20;
            break;
        case Qt::Key_PageUp:
            vk = 0x21;
            break;
        case Qt::Key_PageDown:
            vk = 0x22;
            break;
        case Qt::Key_End:
            vk = 0x23;
            break;
        case Qt::Key_Home:
            vk = 0x24;
            break;
        case Qt::Key_Left:
            vk = 0x25;
            break;
        case Qt::Key_Up:
            vk = 0x26;
            break;
        case Qt::Key_Right:
            vk = 0x27;
            break;
        case Qt::Key_Down:
            vk = 0x28;
            break;
        case Qt::Key_Insert:
            vk = 0x2D;
            break;
        case Qt::Key_Delete:
            vk = 0x2E;
            break;
        default:
            // Returns before the modifiers are added, so Ctrl pressed alone gives 0 and not a bare
            // 0x4000. Items without a shortcut also store 0, so a result of 0 must not be looked
            // up in the tables.
            return 0;
        }
    }
    // The key codes stay below 0x2000, so adding the bits cannot carry into one another.
    // Ctrl+Shift+S becomes 0x6053 and does not match save1; other modifiers, such as the keypad's,
    // are ignored.
    if (modifiers & Qt::ShiftModifier)
        vk += ShiftBit;
    if (modifiers & Qt::ControlModifier)
        vk += CtrlBit;
    if (modifiers & Qt::AltModifier)
        vk += AltBit;
    return vk;
}

// Call it once per menu, since the set of taken keys starts empty on each call. "Print", "Page"
// become "&Print", "P&age".
QStringList withAccessKeys(const QStringList &captions)
{
    QSet<QChar> taken;
    QStringList result;
    for (const QString &caption : captions) {
        QString marked = caption;
        for (qsizetype i = 0; i < caption.size(); ++i) {
            const QChar c = caption.at(i);
            // isLetterOrNumber is also true for Cyrillic letters; the limit of 128 is what
            // excludes them.
            const bool latinOrDigit = c.unicode() < 128 && c.isLetterOrNumber();
            if (latinOrDigit && !taken.contains(c.toUpper())) {
                // Stored in upper case, so 'p' and 'P' count as the same access key.
                taken.insert(c.toUpper());
                marked.insert(i, QLatin1Char('&'));
                break;
            }
        }
        // A caption with no free character is added unmarked, so the result keeps the length and
        // order of the input.
        result << marked;
    }
    return result;
}

} // namespace Commands
