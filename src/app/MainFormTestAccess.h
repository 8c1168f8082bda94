#pragma once
// The test seam of the main window: its parts, for tests and benchmarks only.

#include "app/MainForm.h"
#include "app/MainMenus.h"
#include "app/SettingsFile.h"
#include "printing/Printing.h"

struct TForm1::TestAccess {
    static RichEdit *Memo1(const TForm1 &form) { return form.Memo1; }
    static StatusBar *StatusBar1(const TForm1 &form) { return form.StatusBar1; }
    static QMenu *JvPopupMenu1(const TForm1 &form) { return form.m_menus->contextMenu(); }
    static QString FileName(const TForm1 &form) { return form.FileName(); }
    static QString settingsPath(const TForm1 &form) { return form.m_settings->path(); }
    static Printing &printing(const TForm1 &form) { return *form.m_printing; }
    static TAboutF &aboutBox(TForm1 &form) { return form.aboutBox(); }
};
