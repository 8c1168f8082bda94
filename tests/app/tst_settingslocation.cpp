// Where Settings.ini lives: beside the executable when its folder is
// writable, otherwise in the user's configuration folder, made on the first
// write; a folder that cannot be made gives the usual write error.

#include "core/ErrorChannel.h"
#include "app/IniFile.h"
#include "app/SettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// Checks which folder is chosen for Settings.ini and what the first write into it does. The choice
// is a function of its arguments: writability, XDG_CONFIG_HOME and HOME come from the table, so
// the real environment plays no part. An IniFile is then opened in the chosen folder and written
// to, which makes missing folders or throws a Failure. The writability check is tested by itself
// on real folders.
class TestSettingsLocation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void folderAndFirstWrite_data()
    {
        // "$T" stands for a fresh temporary folder that holds bin/ (the
        // executable's folder, present) and a regular file "file".
        QTest::addColumn<bool>("binWritable");
        // An empty string in this column and the next stands for a variable that is not set.
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error"); // of the first write; empty: it succeeds

        // A writable folder wins even though both variables are set.
        QTest::addRow("writable folder beside the executable") << true << "$T/xdg"
                                                               << "$T/home"
                                                               << "$T/bin"
                                                               << "";
        QTest::addRow("read-only folder: XDG_CONFIG_HOME") << false << "$T/xdg"
                                                           << "$T/home"
                                                           << "$T/xdg/Quendal"
                                                           << "";
        // The slash must not be doubled in the result, as the paths are compared as text.
        QTest::addRow("read-only folder: XDG_CONFIG_HOME with a trailing slash") << false << "$T/xdg/"
                                                                                 << "$T/home"
                                                                                 << "$T/xdg/Quendal"
                                                                                 << "";
        QTest::addRow("read-only folder: XDG_CONFIG_HOME unset") << false << ""
                                                                 << "$T/home"
                                                                 << "$T/home/.config/Quendal"
                                                                 << "";
        // A relative path would depend on the working directory; the XDG base directory rules have
        // it ignored.
        QTest::addRow("read-only folder: relative XDG_CONFIG_HOME counts as unset") << false << "xdg"
                                                                                    << "$T/home"
                                                                                    << "$T/home/.config/Quendal"
                                                                                    << "";
        // With nowhere else to go, the folder beside the executable is used after all. The write
        // succeeds because bin is read-only only according to the flag, not on disk.
        QTest::addRow("read-only folder: neither XDG_CONFIG_HOME nor HOME") << false << ""
                                                                            << ""
                                                                            << "$T/bin"
                                                                            << "";
        // "file" is a regular file, so nobody, root included, can make a folder below it.
        QTest::addRow("configuration folder that cannot be made")
            << false << "$T/file/config"
            << "$T/home"
            << "$T/file/config/Quendal"
            << "Unable to write to $T/file/config/Quendal/Settings.ini";
    }
    void folderAndFirstWrite()
    {
        QFETCH(bool, binWritable);
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bin")));
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Takes its text by value because replace() changes the string in place. Texts without
        // "$T", such as "xdg" or an empty one, pass through unchanged.
        const auto expand = [&](QString text) { return text.replace(QStringLiteral("$T"), dir.path()); };

        const QString folder = SettingsLocation::folder(dir.filePath(QStringLiteral("bin")), binWritable,
                                                        expand(xdgConfigHome), expand(home));
        QCOMPARE(folder, expand(expected));

        // The first write makes the missing folders, or fails with the path.
        IniFile ini(QDir(folder).filePath(QStringLiteral("Settings.ini")));
        // Stays empty when nothing is thrown, so one comparison with the error column covers
        // success and failure.
        QString message;
        try {
            // 7 differs from the fallback 262 used for reading below, so a value that was never
            // stored cannot pass.
            ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Left"), 7);
        } catch (const Failure &failure) {
            message = failure.message;
        }
        QCOMPARE(message, expand(error));
        // Read through a second IniFile, so the value has to come from the disk and not from the
        // object that wrote it.
        if (error.isEmpty())
            QCOMPARE(IniFile(ini.path()).readInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262), 7);
        else
            QVERIFY(!QFile::exists(ini.path()));
    }

    // Writability is asked of the system for this user: a folder that refuses
    // new files counts as read-only even for root.
    void writableFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(SettingsLocation::isWritableFolder(dir.path()));
        // A path that does not exist counts as not writable, and so does a regular file, tested
        // next.
        QVERIFY(!SettingsLocation::isWritableFolder(dir.filePath(QStringLiteral("missing"))));
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!SettingsLocation::isWritableFolder(file.fileName()));

        const QString locked = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
        // Root may write whatever the permission bits say, so only the immutable flag can lock the
        // folder for it. Other users cannot set that flag and get a folder without write
        // permission.
        if (::geteuid() == 0) {
            if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) != 0)
                QSKIP("chattr +i is not available on this file system");
            // The answer is kept and the flag taken off before the check, because a failed check
            // returns at once and would leave a folder that cannot be deleted.
            const bool writable = SettingsLocation::isWritableFolder(locked);
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
            QVERIFY(!writable);
        } else {
            // Read and execute still allow listing and entering the folder, but not creating files
            // in it.
            QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            QVERIFY(!SettingsLocation::isWritableFolder(locked));
        }
    }
};

// Runs with a QCoreApplication only, as nothing here needs a display.
QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settingslocation.moc"
