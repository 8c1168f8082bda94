#include "app/MainMenus.h"

#include "app/CommandTable.h"
#include "app/MainForm.h"
#include "app/MenuLook.h"
#include "editing/SearchDialog.h"
#include "window/MenuKeys.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

MainMenus::MainMenus(TForm1 &form, QWidget &editor) : m_form(form)
{
    build(editor);
    // Installed before MenuKeys, so that MenuKeys sees each key press first.
    qApp->installEventFilter(this);
    new MenuKeys(&m_form, m_form.menuBar());
}

MainMenus::~MainMenus()
{
    qApp->removeEventFilter(this);
}

QAction *MainMenus::makeAction(const Commands::Item &item, const QString &caption, QObject *owner)
{
    auto *a = new QAction(owner);
    a->setObjectName(QString::fromLatin1(item.name));
    const QString shortcut = QString::fromUtf8(item.shortcutText);
    // The shortcut is only shown; the keys are dispatched by dispatchShortcut.
    a->setText(shortcut.isEmpty() ? caption : caption + QLatin1Char('\t') + shortcut);
    a->setCheckable(item.check != Commands::Check::None);
    a->setChecked(item.check == Commands::Check::AutoChecked);
    a->setSeparator(qstrcmp(item.caption, "-") == 0);
    if (item.handler) {
        const Commands::Handler handler = item.handler;
        TForm1 *form = &m_form;
        connect(a, &QAction::triggered, form, [form, handler] { form->run([form, handler] { (form->*handler)(); }); });
    }
    return a;
}

namespace {

// Captions of the items of one menu (the items at `depth` from `first` on,
// up to the end of that menu), with access keys marked.
QStringList menuCaptions(const QList<Commands::Item> &items, qsizetype first, int depth)
{
    QStringList captions;
    for (qsizetype i = first; i < items.size() && items[i].depth >= depth; ++i)
        if (items[i].depth == depth)
            captions << QString::fromUtf8(items[i].caption);
    return Commands::withAccessKeys(captions);
}

} // namespace

void MainMenus::build(QWidget &editor)
{
    const QList<Commands::Item> &items = Commands::mainMenu();
    QMenuBar *bar = m_form.menuBar();
    bar->setObjectName(QStringLiteral("JvMainMenu1"));
    const QStringList titles = menuCaptions(items, 0, 0);

    QMenu *menu = nullptr;
    QMenu *submenu = nullptr;
    QStringList captions, subCaptions;
    int title = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Commands::Item &item = items[i];
        if (item.depth == 0) {
            menu = bar->addMenu(titles.at(title++));
            menu->setObjectName(QString::fromLatin1(item.name));
            menu->menuAction()->setObjectName(QString::fromLatin1(item.name));
            captions = menuCaptions(items, i + 1, 1);
            submenu = nullptr;
            if (qstrcmp(item.name, "view1") == 0) {
                // Where a program cannot add to the window menu, its entry
                // leads the "Вид" menu, with a separator below it.
                const Commands::Item &entry = Commands::windowMenuItem();
                menu->addAction(makeAction(entry, QString::fromUtf8(entry.caption), menu));
                menu->addSeparator()->setObjectName(QStringLiteral("SysPopupSeparator"));
            }
            continue;
        }
        if (item.depth == 1) {
            const QString caption = captions.takeFirst();
            if (!item.handler && qstrcmp(item.caption, "-") != 0) {
                submenu = menu->addMenu(caption);
                submenu->setObjectName(QString::fromLatin1(item.name));
                submenu->menuAction()->setObjectName(QString::fromLatin1(item.name));
                subCaptions = menuCaptions(items, i + 1, 2);
                continue;
            }
            submenu = nullptr;
            menu->addAction(makeAction(item, caption, menu));
        } else if (submenu) {
            submenu->addAction(makeAction(item, subCaptions.takeFirst(), submenu));
        }
    }

    m_contextMenu = new QMenu(&m_form);
    m_contextMenu->setObjectName(QStringLiteral("JvPopupMenu1"));
    const QList<Commands::Item> &popup = Commands::contextMenu();
    QStringList popupCaptions;
    for (const Commands::Item &item : popup)
        popupCaptions << QString::fromUtf8(item.caption);
    popupCaptions = Commands::withAccessKeys(popupCaptions);
    for (qsizetype i = 0; i < popup.size(); ++i)
        m_contextMenu->addAction(makeAction(popup[i], popupCaptions.at(i), m_contextMenu));
    MenuLook::apply(bar);
    MenuLook::apply(m_contextMenu);
    MenuLook::applyTooltipColour();

    QWidget *view = &editor;
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint &pos) { m_contextMenu->popup(view->mapToGlobal(pos)); });
}

QAction *MainMenus::action(const QString &name) const
{
    const QList<QAction *> all = m_form.findChildren<QAction *>(name);
    for (QAction *a : all)
        if (!a->menu() || a->objectName() == name)
            return a;
    return nullptr;
}

bool MainMenus::dispatchShortcut(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode)
{
    const int value = Commands::shortcutValue(qtKey, modifiers, nativeScanCode);
    if (value == 0)
        return false;
    for (const Commands::Item &item : Commands::mainMenu()) {
        if (item.shortcut != value)
            continue;
        if (QAction *a = action(QString::fromLatin1(item.name)); a && a->isEnabled())
            a->trigger();
        return true;
    }
    return false;
}

bool MainMenus::offersShortcuts(QObject *receiver) const
{
    auto *widget = qobject_cast<QWidget *>(receiver);
    if (!widget || !m_form.isVisible() || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    // The menu bar in keyboard mode (after Alt or F10, or when a menu was
    // closed with Esc) holds the focus and has its own keys: Esc there leaves
    // the menu bar, it does not run Exit.
    const QMenuBar *bar = m_form.menuBar();
    if (widget == bar || QApplication::focusWidget() == bar)
        return false;
    // Keys typed in the find and replace dialogs go to the menu first too.
    const QWidget *window = widget->window();
    return window == &m_form || (qobject_cast<const SearchDialog *>(window) && window->parentWidget() == &m_form);
}

bool MainMenus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && offersShortcuts(watched)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (dispatchShortcut(key->key(), key->modifiers(), key->nativeScanCode()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}
