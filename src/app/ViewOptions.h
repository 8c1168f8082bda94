#pragma once
// The five view options. Each is a menu item with a check mark, which the
// settings file keeps (section "Options") and the window applies. The
// command table, the settings file and the window know them from here only.

namespace ViewOptions {

// What the window does with an option's check mark.
enum class Effect { WrapWords, ReadOnly, ShowStatusBar, StayOnTop, StickToEdges };

struct Option {
    const char *item;    // the menu item's name (its action's object name)
    const char *caption; // the menu item's caption
    const char *key;     // its key in the settings file
    bool defaultValue;   // a first run's value, and the menu item's check mark until then
    Effect effect;
};

inline constexpr Option WordWrap{"wordwrap1", "Перенос по словам", "WordWrap", true, Effect::WrapWords};
inline constexpr Option ReadOnly{"Readonly1", "Только чтение", "ReadOnly", false, Effect::ReadOnly};
inline constexpr Option StatusBar{"stbar1", "Строка состояния", "StatusBar", true, Effect::ShowStatusBar};
inline constexpr Option StayOnTop{"Alwaysontop1", "Поверх всех окон", "StayOnTop", false, Effect::StayOnTop};
inline constexpr Option FormMagnet{"Magnet1", "Липкие окошки", "FormMagnet", false, Effect::StickToEdges};

// All five, in the settings file's order.
inline constexpr const Option *All[] = {&StatusBar, &FormMagnet, &StayOnTop, &WordWrap, &ReadOnly};

} // namespace ViewOptions
