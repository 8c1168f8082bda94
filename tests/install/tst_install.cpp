// The installed program: what `cmake --install` puts into a prefix, whether
// the desktop's own validators accept the menu entry and the AppStream file,
// and the Debian package that CPack makes of the same files.

#include "InstallPrefix.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The entry, the metainfo file and the icons are all named after it. It has to stay above the
// constants built from it, as they are initialized in the order they stand here.
const QString AppId = QStringLiteral("org.quendal.Quendal");
const QString DesktopEntry = QStringLiteral("share/applications/") + AppId + QStringLiteral(".desktop");
const QString Metainfo = QStringLiteral("share/metainfo/") + AppId + QStringLiteral(".metainfo.xml");
// Serves both as the list of expected files and as the sizes the images are measured against, so a
// new size is added here alone.
const QList<int> IconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// Both %1 marks take the size: 16 gives share/icons/hicolor/16x16/apps/ and the id with .png.
QString pngIcon(int size)
{
    return QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(AppId);
}

const QString SvgIcon = QStringLiteral("share/icons/hicolor/scalable/apps/") + AppId + QStringLiteral(".svg");

// An exit code of -1 stands for a program that did not start, ran too long or crashed; the output
// then may hold the reason.
struct Run {
    int exitCode = -1;
    QString output; // stdout and stderr
};

// Blocks until the program ends, for at most ten seconds to start and two minutes to run.
Run run(const QString &program, const QStringList &arguments, const QString &workingDirectory = QString())
{
    QProcess process;
    // Errors come in the same text as the ordinary output, so a failed check can show them by
    // printing one string.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {-1,
                program + QStringLiteral(" cannot be started (is its package from scripts/packages.txt installed?)")};
    if (!process.waitForFinished(120000)) {
        // The short wait lets the killed process go before its QProcess is destroyed at the
        // return.
        process.kill();
        process.waitForFinished(1000);
        return {-1, program + QStringLiteral(" took longer than two minutes")};
    }
    // After a crash the exit code means nothing, so it is replaced by -1 and cannot pass for
    // success.
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {code, QString::fromUtf8(process.readAll())};
}

// The entry's keys of the [Desktop Entry] group, "Comment[ru]" included.
QMap<QString, QString> desktopKeys(const QString &path)
{
    QFile file(path);
    QMap<QString, QString> keys;
    // A file that cannot be opened gives an empty map, and the caller's first comparison of a key
    // fails.
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    // Keys before the first group heading are left out, and so are those of other groups, which
    // may reuse names such as "Name".
    bool inGroup = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        // The first sign divides the line, so a value may hold more of them. A line without one,
        // or starting with one, is dropped; of two equal keys the later wins.
        const int equals = line.indexOf(QLatin1Char('='));
        if (inGroup && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT
private:
    // Installed once before the tests and shared by them; they read from it and leave its files as
    // they are.
    std::unique_ptr<InstallPrefix> m_prefix;

private Q_SLOTS:
    void initTestCase()
    {
        m_prefix = std::make_unique<InstallPrefix>();
        // A failure here makes Qt Test skip the other tests, so they can use the prefix without
        // checking it again.
        QVERIFY2(m_prefix->isValid(), qPrintable(m_prefix->error()));
    }

    void installedFiles()
    {
        QStringList expected = {QStringLiteral("bin/quendal"), DesktopEntry, Metainfo, SvgIcon};
        for (int size : IconSizes)
            expected << pngIcon(size);
        expected.sort();
        // The whole sorted lists are compared: a file too many fails just as a missing one does.
        QCOMPARE(m_prefix->files(), expected);
        QVERIFY(QFileInfo(m_prefix->path(QStringLiteral("bin/quendal"))).isExecutable());

        // Each PNG is drawn at the size its folder names.
        for (int size : IconSizes) {
            const QImage image(m_prefix->path(pngIcon(size)));
            // An image that cannot be read is null and has no size, so this catches a broken file
            // as well as a wrong size.
            QCOMPARE(image.size(), QSize(size, size));
            QVERIFY2(image.hasAlphaChannel(), "the icon's corners are transparent");
        }
        QFile svg(m_prefix->path(SvgIcon));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QVERIFY(svg.readAll().contains("<svg"));
    }

    void desktopEntry()
    {
        const QString path = m_prefix->path(DesktopEntry);
        const Run validation = run(QStringLiteral("desktop-file-validate"), {path});
        // The output has to be empty too, so a warning that leaves the exit code at 0 still fails
        // the test.
        QVERIFY2(validation.exitCode == 0 && validation.output.trimmed().isEmpty(), qPrintable(validation.output));

        const QMap<QString, QString> keys = desktopKeys(path);
        QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
        QCOMPARE(keys.value(QStringLiteral("Name")), QStringLiteral("Quendal"));
        QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("quendal %f"));
        QVERIFY(!keys.value(QStringLiteral("Comment")).isEmpty());
        // One Cyrillic letter is enough; this catches a missing translation or one left in
        // English.
        QVERIFY2(keys.value(QStringLiteral("Comment[ru]")).contains(QRegularExpression(QStringLiteral("[А-Яа-я]"))),
                 "a Russian comment");
        // The icon it names is the one installed into the theme.
        QCOMPARE(keys.value(QStringLiteral("Icon")), AppId);
        // A list that ends in a semicolon leaves an empty last piece, which does not matter to the
        // lookups below.
        const QStringList categories = keys.value(QStringLiteral("Categories")).split(QLatin1Char(';'));
        QVERIFY(categories.contains(QStringLiteral("TextEditor")));
        const QStringList types = keys.value(QStringLiteral("MimeType")).split(QLatin1Char(';'));
        for (const char *type : {"text/plain", "text/rtf", "application/rtf"})
            QVERIFY2(types.contains(QLatin1String(type)), type);
    }

    void metainfo()
    {
        const QString path = m_prefix->path(Metainfo);
        // Without network access the result does not depend on whether the addresses in the file
        // can be reached.
        const Run validation =
            run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"), path});
        // Remarks that leave the exit code at 0 are let through here, unlike those on the desktop
        // entry.
        QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));

        // It describes this program and points at the installed entry.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains(QStringLiteral("<id>%1</id>").arg(AppId)));
        QVERIFY(text.contains(
            QStringLiteral("<launchable type=\"desktop-id\">%1</launchable>").arg(QFileInfo(DesktopEntry).fileName())));
        QVERIFY(text.contains(QStringLiteral("<binary>quendal</binary>")));
    }

    // The package holds what an install puts into a prefix, under /usr, and
    // depends on the libraries the executable was linked with.
    void debianPackage()
    {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        // The package goes to a fresh folder, so one left in the build folder by an earlier run is
        // not counted below.
        const Run cpack = run(QStringLiteral(QUENDAL_CPACK),
                              {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out.path(),
                               QStringLiteral("--config"), QStringLiteral(QUENDAL_BUILD_DIR "/CPackConfig.cmake")},
                              QStringLiteral(QUENDAL_BUILD_DIR));
        QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
        const QStringList debs = QDir(out.path()).entryList({QStringLiteral("quendal_*.deb")}, QDir::Files);
        // Has to hold before the first name is taken, which an empty list does not have.
        QCOMPARE(debs.size(), 1);
        const QString deb = QDir(out.path()).filePath(debs.first());

        const Run info = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), deb});
        QVERIFY2(info.exitCode == 0, qPrintable(info.output));
        // dpkg-deb indents the control fields by one blank, hence the blank in the pattern; the
        // multiline option lets it match a line inside the output.
        QVERIFY2(info.output.contains(
                     QRegularExpression(QStringLiteral("^ Package: quendal$"), QRegularExpression::MultilineOption)),
                 qPrintable(info.output));
        // Captures the whole dependency list as one string, in which the packages below are looked
        // up in any order.
        const QRegularExpressionMatch depends =
            QRegularExpression(QStringLiteral("^ Depends: (.*)$"), QRegularExpression::MultilineOption)
                .match(info.output);
        QVERIFY2(depends.hasMatch(), qPrintable(info.output));
        // Computed from the binary, with versions; the platform plugins and Qt's
        // translations by hand.
        for (const char *package : {"libc6 (>= ", "libstdc++6 (>= ", "libqt6core6 (>= ", "libqt6gui6 (>= ",
                                    "libqt6widgets6 (>= ", "libqt6printsupport6 (>= ", "libxxhash0 (>= ", "qt6-qpa-plugins",
                                    "qt6-translations-l10n"})
            QVERIFY2(depends.captured(1).contains(QLatin1String(package)), qPrintable(depends.captured(1)));

        const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
        QVERIFY2(contents.exitCode == 0, qPrintable(contents.output));
        QStringList packaged;
        // Each line is like one of "ls -l": the mode first, whose leading "d" marks a folder, and
        // the path at the end.
        for (const QString &line : contents.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1Char('d')))
                continue; // folders
            const int at = line.indexOf(QLatin1String("./usr/"));
            QVERIFY2(at > 0, qPrintable(QStringLiteral("outside /usr: ") + line));
            // Six is the length of "./usr/": "./usr/bin/quendal" becomes "bin/quendal", the form
            // in which the prefix lists its files.
            packaged << line.mid(at + 6);
        }
        packaged.sort();
        QCOMPARE(packaged, m_prefix->files());
        // The list above compares names alone; this one checks that the program is executable and
        // belongs to root.
        QVERIFY2(
            contents.output.contains(QRegularExpression(QStringLiteral("^-rwxr-xr-x root/root .* \\./usr/bin/quendal$"),
                                                        QRegularExpression::MultilineOption)),
            qPrintable(contents.output));
    }
};

// No window or display is needed: QImage reads the icons without a GUI application.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
