// The command line before Qt sees it: a first argument that names an
// existing file is the file to open and never reaches Qt, whatever option
// of Qt's it looks like; a name that cannot be held as text is told.

#include "app/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs in a temporary folder for the length of a test, holding the files
// (a name ending in '/' is a folder).
class WorkFolder {
public:
    explicit WorkFolder(const QList<QByteArray> &names) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
        for (const QByteArray &name : names) {
            if (name.endsWith('/')) {
                ::mkdir(name.chopped(1).constData(), 0755);
            } else {
                const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }
    ~WorkFolder() { QDir::setCurrent(m_previous); }
    QByteArray path() const { return QFile::encodeName(m_dir.path()); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

QList<QByteArray> qtArguments(CommandLine &line)
{
    QList<QByteArray> list;
    for (int i = 0; i < line.qtArgc(); ++i)
        list << QByteArray(line.qtArgv()[i]);
    return list;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstArgument_data()
    {
        QTest::addColumn<QList<QByteArray>>("files");
        QTest::addColumn<QList<QByteArray>>("argv");
        QTest::addColumn<QList<QByteArray>>("toQt");
        QTest::addColumn<QStringList>("arguments"); // before Qt takes anything

        const QByteArray program = "quendal";
        QTest::addRow("no arguments") << QList<QByteArray>{} << QList<QByteArray>{program} << QList<QByteArray>{program}
                                      << QStringList{"quendal"};
        QTest::addRow("a file") << QList<QByteArray>{"notes.txt"} << QList<QByteArray>{program, "notes.txt", "x"}
                                << QList<QByteArray>{program, "x"} << QStringList{"quendal", "notes.txt"};
        QTest::addRow("a file named like Qt's -reverse")
            << QList<QByteArray>{"-reverse"} << QList<QByteArray>{program, "-reverse"} << QList<QByteArray>{program}
            << QStringList{"quendal", "-reverse"};
        QTest::addRow("a file named like Qt's -style, with a value after it")
            << QList<QByteArray>{"-style"} << QList<QByteArray>{program, "-style", "fusion"}
            << QList<QByteArray>{program, "fusion"} << QStringList{"quendal", "-style"};
        QTest::addRow("Qt's -reverse with no such file")
            << QList<QByteArray>{} << QList<QByteArray>{program, "-reverse"} << QList<QByteArray>{program, "-reverse"}
            << QStringList{"quendal"};
        QTest::addRow("a folder named like an option stays Qt's")
            << QList<QByteArray>{"-reverse/"} << QList<QByteArray>{program, "-reverse"}
            << QList<QByteArray>{program, "-reverse"} << QStringList{"quendal"};
        QTest::addRow("only the first argument is looked at")
            << QList<QByteArray>{"-reverse"} << QList<QByteArray>{program, "missing.txt", "-reverse"}
            << QList<QByteArray>{program, "missing.txt", "-reverse"} << QStringList{"quendal"};
    }
    void firstArgument()
    {
        QFETCH(QList<QByteArray>, files);
        QFETCH(QList<QByteArray>, argv);
        QFETCH(QList<QByteArray>, toQt);
        QFETCH(QStringList, arguments);
        WorkFolder folder(files);
        std::vector<char *> raw;
        for (QByteArray &a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        CommandLine line(int(argv.size()), raw.data());
        QCOMPARE(qtArguments(line), toQt);
        QCOMPARE(line.arguments(), arguments);
        QVERIFY(line.problem().isEmpty());
    }

    // What Qt leaves of the arguments gives the first one, when none was
    // kept from it: Qt took "-style fusion" here.
    void firstArgumentAfterQtsOptions()
    {
        WorkFolder folder({"notes.txt"});
        QByteArray argv[] = {"quendal", "-style", "fusion", "notes.txt"};
        char *raw[] = {argv[0].data(), argv[1].data(), argv[2].data(), argv[3].data(), nullptr};
        CommandLine line(4, raw);
        QCOMPARE(line.qtArgc(), 4);
        // As Qt does: its options go, the rest moves up.
        line.qtArgv()[1] = line.qtArgv()[3];
        line.qtArgv()[2] = nullptr;
        line.qtArgc() = 2;
        line.takeRest();
        QCOMPARE(line.arguments(), QStringList({"quendal", "notes.txt"}));
    }

    // A name whose bytes are not valid UTF-8 names the file as bytes, but no
    // text can hold it: when the file exists, the user is told why it is not
    // opened; a missing one is passed over as any missing name is.
    void nameNotInTheSystemsEncoding_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addRow("existing") << true;
        QTest::addRow("missing") << false;
    }
    void nameNotInTheSystemsEncoding()
    {
        QFETCH(bool, exists);
        const QByteArray name = "caf\xE9 \xD0\xBC\xD0\xB8\xD1\x80.txt"; // Latin-1 é, then UTF-8 "мир"
        WorkFolder folder(exists ? QList<QByteArray>{name} : QList<QByteArray>{});
        QByteArray program = "quendal";
        QByteArray argument = name;
        char *raw[] = {program.data(), argument.data(), nullptr};
        CommandLine line(2, raw);
        line.takeRest();
        if (!exists) {
            QVERIFY(line.problem().isEmpty());
            return;
        }
        QCOMPARE(qtArguments(line), QList<QByteArray>{program});
        QCOMPARE(line.problem(),
                 QStringLiteral("Cannot open file \"%1/caf\\xE9 мир.txt\". Its name is not valid in the system's "
                                "encoding (UTF-8): rename the file to open it")
                     .arg(QFile::decodeName(folder.path())));
    }

    void readableName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("shown");
        QTest::addRow("plain") << QByteArray("/tmp/a.txt") << QStringLiteral("/tmp/a.txt");
        QTest::addRow("UTF-8 kept") << QByteArray("/tmp/\xD0\xBC\xF0\x9F\x98\x80") << QStringLiteral("/tmp/м😀");
        QTest::addRow("lone byte") << QByteArray("a\xFF"
                                                 "b")
                                   << QStringLiteral("a\\xFFb");
        QTest::addRow("cut sequence") << QByteArray("a\xE2\x82") << QStringLiteral("a\\xE2\\x82");
        QTest::addRow("overlong slash") << QByteArray("\xC0\xAF") << QStringLiteral("\\xC0\\xAF");
    }
    void readableName()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, shown);
        QCOMPARE(CommandLine::readableName(name), shown);
    }
};

QTEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
