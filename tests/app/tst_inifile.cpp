// The settings file: integer rule, reads, line-preserving writes, failures.

#include "core/ErrorChannel.h"
#include "app/IniFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

// Makes a file or folder immutable (refusing writes even to root) for the
// lifetime of the object.
class Immutable {
public:
    // Runs chattr and waits for it to end. Only exit code 0 counts as success, so a missing
    // chattr, a file system without the flag or insufficient rights all leave m_ok false instead
    // of failing here.
    explicit Immutable(const QString &path) : m_path(path)
    {
        m_ok = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_path}) == 0;
    }
    // Clears the flag only if this object set it. The object must be destroyed before the
    // temporary folder that holds the path, because an immutable file or folder cannot be removed.
    ~Immutable()
    {
        if (m_ok)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
    }
    // Has to be checked before a refusal is expected: when it is false nothing is locked and a
    // write would simply go through, so the tests skip.
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
};

} // namespace

// Checks the integer parser on its own and then IniFile on real files, each in a fresh temporary
// folder. Qt Test calls a slot ending in _data first and then runs the slot of the same name once
// per row, so the column names and types in the two must match. The expected results are exact
// bytes, because a write may change nothing in the file beyond the one value or the lines it adds.
class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void parseInteger_data();
    void parseInteger();
    void read_data();
    void read();
    void write_data();
    void write();
    void writesAllSettingsIntoNewFileAndRewritesThemUnchanged();
    void eachCallSeesTheFileOnDisk();
    void refusedWrite_data();
    void refusedWrite();
    void tooLargeFileIsKeptBesideAndWrittenAfresh_data();
    void tooLargeFileIsKeptBesideAndWrittenAfresh();
};

// The accepted form is leading blanks, then at most one sign, then an optional hex prefix (0x, 0X,
// $, x or X), then at least one digit, with nothing after it. The result must fit 32 signed bits.
// A rejected text has no value at all; the 0 in those rows is only a filler.
void TestIniFile::parseInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<int>("value");

    QTest::addRow("decimal") << "262" << true << 262;
    QTest::addRow("zero") << "0" << true << 0;
    QTest::addRow("leading blanks and minus") << " -12" << true << -12;
    QTest::addRow("leading tab") << "\t5" << true << 5;
    QTest::addRow("plus sign") << "+7" << true << 7;
    QTest::addRow("leading zeros") << "000042" << true << 42;
    QTest::addRow("0x prefix") << "0x40" << true << 64;
    QTest::addRow("0X prefix") << "0X7f" << true << 127;
    QTest::addRow("dollar prefix") << "$40" << true << 64;
    QTest::addRow("x prefix") << "x1F" << true << 31;
    QTest::addRow("X prefix") << "X1f" << true << 31;
    QTest::addRow("negative hex") << "-$10" << true << -16;
    QTest::addRow("largest") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the minus sign would be
    // applied to a wider type.
    QTest::addRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::addRow("largest hex") << "$7FFFFFFF" << true << 2147483647;
    // The range is judged with the sign included: 0x80000000 is 2147483648, which fits only when
    // negated. The same digits without the minus are the "hex overflow" row below.
    QTest::addRow("smallest hex") << "-0x80000000" << true << int(-2147483647 - 1);

    QTest::addRow("empty") << "" << false << 0;
    QTest::addRow("blanks only") << "   " << false << 0;
    QTest::addRow("unit after digits") << "100px" << false << 0;
    QTest::addRow("trailing blank") << "12 " << false << 0;
    QTest::addRow("inner blank") << "1 2" << false << 0;
    QTest::addRow("0x alone") << "0x" << false << 0;
    QTest::addRow("0X alone") << "0X" << false << 0;
    QTest::addRow("dollar alone") << "$" << false << 0;
    QTest::addRow("sign alone") << "-" << false << 0;
    QTest::addRow("two signs") << "+-1" << false << 0;
    QTest::addRow("blank after sign") << "- 1" << false << 0;
    QTest::addRow("hex letters without prefix") << "1F" << false << 0;
    QTest::addRow("hex digit out of range") << "$1G" << false << 0;
    QTest::addRow("decimal point") << "1.5" << false << 0;
    QTest::addRow("overflow") << "2147483648" << false << 0;
    QTest::addRow("negative overflow") << "-2147483649" << false << 0;
    // Must be refused and not wrapped round to -2147483648, which is what the same 32 bits mean as
    // a signed number.
    QTest::addRow("hex overflow") << "$80000000" << false << 0;
    // Too long even for 64 bits, so a parser that gathers digits in a wider type still has to
    // notice the overflow while it does so.
    QTest::addRow("very long number") << "99999999999999999999999" << false << 0;
    // These are Arabic-Indic one and two. Unicode counts them as digits, as QChar::isDigit does,
    // but the rule accepts ASCII digits only.
    QTest::addRow("non-ASCII digits") << QStringLiteral("\u0661\u0662") << false << 0;
}

void TestIniFile::parseInteger()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(int, value);

    const std::optional<qint32> result = Ini::parseInteger(text);
    QCOMPARE(result.has_value(), parses);
    // The value is looked at only for texts that parse, since dereferencing an empty optional is
    // undefined.
    if (parses)
        QCOMPARE(*result, value);
}

// Each row gives one file and one key with the answers of all the read methods, so text, integer
// and yes/no readings of the same line are checked together. A row with 262, true and false in the
// last three columns is one where every typed read fell back to its default.
void TestIniFile::read_data()
{
    QTest::addColumn<QByteArray>("content"); // the file; null for no file
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");    // readString with default "?"
    QTest::addColumn<int>("integer");     // readInteger with default 262
    QTest::addColumn<bool>("yesDefault"); // readBool with default yes
    QTest::addColumn<bool>("noDefault");  // readBool with default no

    const QByteArray settings = "; Quendal settings\n"
                                "[Position]\n"
                                "Left=0x40\n"
                                "Width = 800 \n"
                                "Top=100px\n"
                                "Height=\n"
                                "[Options]\n"
                                "StatusBar=0\n"
                                "WordWrap=2\n"
                                "ReadOnly=yes\n"
                                "#FormMagnet=1\n";

    QTest::addRow("no file") << QByteArray() << "Position"
                             << "Left"
                             << "?" << 262 << true << false;
    QTest::addRow("hex value") << settings << "Position"
                               << "Left"
                               << "0x40" << 64 << true << true;
    QTest::addRow("blanks around value") << settings << "Position"
                                         << "Width"
                                         << "800" << 800 << true << true;
    QTest::addRow("unparsable value") << settings << "Position"
                                      << "Top"
                                      << "100px" << 262 << true << false;
    // A key with an empty value is present: the text is empty and not the "?" default. An empty
    // text is no integer, though, so the typed reads still fall back.
    QTest::addRow("empty value") << settings << "Position"
                                 << "Height"
                                 << "" << 262 << true << false;
    QTest::addRow("zero is no") << settings << "Options"
                                << "StatusBar"
                                << "0" << 0 << false << false;
    // A yes/no value is read as an integer and 2 counts as yes, so the stored value is not limited
    // to 0 and 1.
    QTest::addRow("two is yes") << settings << "Options"
                                << "WordWrap"
                                << "2" << 2 << true << true;
    // The word "yes" is not an integer, so it means neither yes nor no: the caller's default comes
    // back, true in one column and false in the other.
    QTest::addRow("word is default") << settings << "Options"
                                     << "ReadOnly"
                                     << "yes" << 262 << true << false;
    QTest::addRow("commented-out key") << settings << "Options"
                                       << "FormMagnet"
                                       << "?" << 262 << true << false;
    QTest::addRow("key of other section") << settings << "Options"
                                          << "Left"
                                          << "?" << 262 << true << false;
    QTest::addRow("missing section") << settings << "Window"
                                     << "Left"
                                     << "?" << 262 << true << false;
    QTest::addRow("names ignore case") << settings << "pOSITION"
                                       << "LEFT"
                                       << "0x40" << 64 << true << true;
    QTest::addRow("blanks around names") << QByteArray("  [ Position ]  \n  Left  =  5\n") << "Position"
                                         << "Left"
                                         << "5" << 5 << true << true;
    QTest::addRow("CR LF file") << QByteArray("[Position]\r\nLeft=7\r\n") << "Position"
                                << "Left"
                                << "7" << 7 << true << true;
    QTest::addRow("no final line break") << QByteArray("[Position]\nLeft=-3") << "Position"
                                         << "Left"
                                         << "-3" << -3 << true << true;
    // The first match wins within a section and across repeated sections: of the values 1, 2 and 3
    // the read gives 1.
    QTest::addRow("first duplicate wins")
        << QByteArray("[Position]\nLeft=1\nLeft=2\n[Position]\nLeft=3\n") << "Position"
        << "Left"
        << "1" << 1 << true << true;
    // The search does not stop at the first section of that name. The first [Position] has no
    // Left, so the one after [Options] is searched as well.
    QTest::addRow("key in repeated section")
        << QByteArray("[Position]\nTop=1\n[Options]\n[Position]\nLeft=3\n") << "Position"
        << "Left"
        << "3" << 3 << true << true;
    QTest::addRow("key before any section") << QByteArray("Left=9\n[Position]\nTop=1\n") << "Position"
                                            << "Left"
                                            << "?" << 262 << true << false;
    QTest::addRow("line without equals sign") << QByteArray("[Position]\nLeft\n") << "Position"
                                              << "Left"
                                              << "?" << 262 << true << false;
    // Only the first equals sign separates key from value, so the value is "a=b".
    QTest::addRow("value holding equals sign") << QByteArray("[Position]\nLeft=a=b\n") << "Position"
                                               << "Left"
                                               << "a=b" << 262 << true << false;
    // The three bytes of the UTF-8 mark stand directly before the bracket. Unless they are skipped
    // the line does not start with "[", the section is not found and the read gives 262 instead of
    // 11.
    QTest::addRow("byte-order mark before first section")
        << QByteArray("\xEF\xBB\xBF[Position]\nLeft=11\n") << "Position"
        << "Left"
        << "11" << 11 << true << true;
}

void TestIniFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(int, integer);
    QFETCH(bool, yesDefault);
    QFETCH(bool, noDefault);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    if (!content.isNull())
        TestFiles::write(path, content);

    const IniFile ini(path);
    QCOMPARE(ini.path(), path);
    // The "?" default tells a missing key from one with an empty value.
    QCOMPARE(ini.readString(section, key, QStringLiteral("?")), text);
    QCOMPARE(ini.readInteger(section, key, 262), integer);
    // Asking with both defaults separates a stored answer from a fallback: a stored value gives
    // the same result twice, a fallback gives true and then false.
    QCOMPARE(ini.readBool(section, key, true), yesDefault);
    QCOMPARE(ini.readBool(section, key, false), noDefault);
}

// Each row is a file before and after a single writeString, compared byte for byte. The rows fix
// where a new line goes, which line break it takes and what stays as the user wrote it.
void TestIniFile::write_data()
{
    QTest::addColumn<QByteArray>("before"); // null for no file
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::addRow("missing file is created") << QByteArray() << "Position"
                                             << "Left"
                                             << "262" << QByteArray("[Position]\nLeft=262\n");
    // An empty file exists, unlike the null content of the row above. The new section starts at
    // the first byte in both cases, with no blank line before it.
    QTest::addRow("empty file") << QByteArray("") << "Position"
                                << "Left"
                                << "262" << QByteArray("[Position]\nLeft=262\n");

    const QByteArray userFile = "; my settings\r\n"
                                "# keep this\r\n"
                                "\r\n"
                                "[Position]\r\n"
                                "Left=1\r\n"
                                "Mine=hello world\r\n"
                                "Top=2\r\n"
                                "\r\n"
                                "[Custom]\r\n"
                                "Left=untouched\r\n"
                                "; trailing comment\r\n";
    // The replacement works on a copy, since QByteArray::replace changes the array it is called on
    // and the later rows need userFile as it stands.
    QTest::addRow("value replaced, everything else kept") << userFile << "Position"
                                                          << "Top"
                                                          << "-30" << QByteArray(userFile).replace("Top=2", "Top=-30");
    // The new key joins the other keys of its section: it goes straight after Top=2, so the blank
    // line still separates [Position] from [Custom].
    QTest::addRow("missing key after last key, before blank line")
        << userFile << "Position"
        << "Width"
        << "756" << QByteArray(userFile).replace("Top=2\r\n", "Top=2\r\nWidth=756\r\n");
    QTest::addRow("missing key at end of last section")
        << userFile << "Custom"
        << "Width"
        << "756" << QByteArray(userFile).replace("Left=untouched\r\n", "Left=untouched\r\nWidth=756\r\n");
    QTest::addRow("missing section after blank line in CR LF")
        << userFile << "Options"
        << "StatusBar"
        << "1" << userFile + QByteArray("\r\n[Options]\r\nStatusBar=1\r\n");

    // Names match without regard to case or surrounding blanks, yet only the value itself is
    // exchanged: 5 becomes 262, while the spelling LEFT, the indent and the two trailing blanks
    // stay.
    QTest::addRow("spacing and spelling of the key kept") << QByteArray("[ position ]\n  LEFT =  5  \n") << "Position"
                                                          << "Left"
                                                          << "262" << QByteArray("[ position ]\n  LEFT =  262  \n");
    QTest::addRow("empty value filled") << QByteArray("[Position]\nLeft=\nTop=3\n") << "Position"
                                        << "Left"
                                        << "262" << QByteArray("[Position]\nLeft=262\nTop=3\n");
    QTest::addRow("only the first duplicate key changes") << QByteArray("[Position]\nLeft=1\nLeft=2\n") << "Position"
                                                          << "Left"
                                                          << "9" << QByteArray("[Position]\nLeft=9\nLeft=2\n");
    // A write looks through every section of that name before it adds anything. Adding Left to the
    // first [Position] would leave two values for one key.
    QTest::addRow("key in repeated section changed where it stands")
        << QByteArray("[Position]\nTop=1\n[Options]\nA=1\n[position]\nLeft=3\n") << "Position"
        << "Left"
        << "4" << QByteArray("[Position]\nTop=1\n[Options]\nA=1\n[position]\nLeft=4\n");
    QTest::addRow("missing key goes to first of repeated sections")
        << QByteArray("[Position]\nTop=1\n[Options]\nA=1\n[Position]\nLeft=3\n") << "Position"
        << "Width"
        << "4" << QByteArray("[Position]\nTop=1\nWidth=4\n[Options]\nA=1\n[Position]\nLeft=3\n");
    QTest::addRow("same key in other section untouched")
        << QByteArray("[Options]\nLeft=5\n[Position]\nTop=1\n") << "Position"
        << "Left"
        << "6" << QByteArray("[Options]\nLeft=5\n[Position]\nTop=1\nLeft=6\n");
    // A key above the first header belongs to no section, so Left=5 is no match for Position. A
    // new section is appended, set off by a blank line.
    QTest::addRow("key before any section untouched") << QByteArray("Left=5\n") << "Position"
                                                      << "Left"
                                                      << "6" << QByteArray("Left=5\n\n[Position]\nLeft=6\n");
    // A comment does not count as a key. The section therefore has none, and the new line goes
    // directly under the header, above the comment.
    QTest::addRow("commented key untouched") << QByteArray("[Position]\n;Left=5\n") << "Position"
                                             << "Left"
                                             << "6" << QByteArray("[Position]\nLeft=6\n;Left=5\n");
    // A bare word is not a key either, but unlike a comment it is passed over when the place is
    // chosen: the new line goes below it and still above the blank line.
    QTest::addRow("line without equals sign kept") << QByteArray("[Position]\nLeft\n\n") << "Position"
                                                   << "Left"
                                                   << "6" << QByteArray("[Position]\nLeft\nLeft=6\n\n");
    QTest::addRow("section without keys, comment of next section kept below")
        << QByteArray("[Position]\n\n; options follow\n[Options]\nA=1\n") << "Position"
        << "Left"
        << "6" << QByteArray("[Position]\nLeft=6\n\n; options follow\n[Options]\nA=1\n");
    // Each line keeps its own break. Top is found after a line ending in LF, and its own CR LF
    // survives the change.
    QTest::addRow("line breaks kept line by line") << QByteArray("[Position]\r\nLeft=1\nTop=2\r\n") << "Position"
                                                   << "Top"
                                                   << "3" << QByteArray("[Position]\r\nLeft=1\nTop=3\r\n");
    // The first break in the file is CR LF, so the added line ends with that, even though the line
    // just before it ends with a plain LF.
    QTest::addRow("new lines take the first line break of the file")
        << QByteArray("[Position]\r\nLeft=1\nTop=2\n") << "Position"
        << "Width"
        << "3" << QByteArray("[Position]\r\nLeft=1\nTop=2\nWidth=3\r\n");
    QTest::addRow("file ending with blank line gets no second one")
        << QByteArray("[Position]\nLeft=1\n\n") << "Options"
        << "ReadOnly"
        << "0" << QByteArray("[Position]\nLeft=1\n\n[Options]\nReadOnly=0\n");

    QTest::addRow("no final line break: value replaced") << QByteArray("[Position]\nLeft=1") << "Position"
                                                         << "Left"
                                                         << "2" << QByteArray("[Position]\nLeft=2");
    // The last line has no break, so one is put in before the new key, in the file's CR LF style.
    // The file again ends without a break, as it did before.
    QTest::addRow("no final line break: key added") << QByteArray("[Position]\r\nLeft=1") << "Position"
                                                    << "Top"
                                                    << "2" << QByteArray("[Position]\r\nLeft=1\r\nTop=2");
    // The file holds no line break to copy, so LF is used.
    QTest::addRow("no final line break: key added under last header") << QByteArray("[Position]") << "Position"
                                                                      << "Top"
                                                                      << "2" << QByteArray("[Position]\nTop=2");
    QTest::addRow("no final line break: section added")
        << QByteArray("[Position]\r\nLeft=1") << "Options"
        << "WordWrap"
        << "1" << QByteArray("[Position]\r\nLeft=1\r\n\r\n[Options]\r\nWordWrap=1");

    // These bytes are not valid UTF-8. Decoding the whole file to text and encoding it again would
    // damage them, so lines that are not being changed have to pass through as bytes.
    QTest::addRow("8-bit bytes of other lines kept")
        << QByteArray("; \xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe8\n[Position]\nName=\xff\xfe\nLeft=1\n") << "Position"
        << "Left"
        << "2" << QByteArray("; \xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe8\n[Position]\nName=\xff\xfe\nLeft=2\n");
    QTest::addRow("byte-order mark kept, its section found")
        << QByteArray("\xEF\xBB\xBF[Position]\nLeft=1\n") << "Position"
        << "Left"
        << "2" << QByteArray("\xEF\xBB\xBF[Position]\nLeft=2\n");
    // A CR without LF is part of the line: Left has the value "1", CR, "Top=2", and there is no
    // key Top yet. The write therefore adds one below it.
    QTest::addRow("lone carriage return is no line break") << QByteArray("[Position]\nLeft=1\rTop=2\n") << "Position"
                                                           << "Top"
                                                           << "3" << QByteArray("[Position]\nLeft=1\rTop=2\nTop=3\n");
}

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    // Tests for null and not for empty, so that the "empty file" row really gets a file of zero
    // bytes.
    if (!before.isNull())
        TestFiles::write(path, before);

    IniFile ini(path);
    ini.writeString(section, key, value);
    QCOMPARE(TestFiles::read(path), after);
    QCOMPARE(ini.readString(section, key), value);
    // Nothing but the file itself is left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Settings.ini")});
}

// Builds a whole settings file one key at a time and then writes it twice more. Every write has to
// find the line left by the earlier ones, or keys would pile up as duplicates.
void TestIniFile::writesAllSettingsIntoNewFileAndRewritesThemUnchanged()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    IniFile ini(path);

    // The order of the calls becomes the order in the file, since a new key goes after the last
    // key of its section. The first StatusBar write also adds the blank line and the [Options]
    // header.
    auto writeAll = [&ini](int left, bool statusBar) {
        ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Left"), left);
        ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Width"), 756);
        ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Top"), 234);
        ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Height"), 555);
        ini.writeBool(QStringLiteral("Options"), QStringLiteral("StatusBar"), statusBar);
        ini.writeBool(QStringLiteral("Options"), QStringLiteral("FormMagnet"), false);
        ini.writeBool(QStringLiteral("Options"), QStringLiteral("StayOnTop"), false);
        ini.writeBool(QStringLiteral("Options"), QStringLiteral("WordWrap"), true);
        ini.writeBool(QStringLiteral("Options"), QStringLiteral("ReadOnly"), false);
    };

    writeAll(-8, true);
    const QByteArray expected = "[Position]\nLeft=-8\nWidth=756\nTop=234\nHeight=555\n"
                                "\n"
                                "[Options]\nStatusBar=1\nFormMagnet=0\nStayOnTop=0\nWordWrap=1\nReadOnly=0\n";
    QCOMPARE(TestFiles::read(path), expected);
    // The default in each of these reads differs from the stored value, so a key that was lost or
    // could not be parsed would show up as a wrong result.
    QCOMPARE(ini.readInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262), -8);
    QCOMPARE(ini.readBool(QStringLiteral("Options"), QStringLiteral("StatusBar"), false), true);
    QCOMPARE(ini.readBool(QStringLiteral("Options"), QStringLiteral("WordWrap"), false), true);
    QCOMPARE(ini.readBool(QStringLiteral("Options"), QStringLiteral("ReadOnly"), true), false);

    // Writing the same values again must leave the bytes exactly as they were.
    writeAll(-8, true);
    QCOMPARE(TestFiles::read(path), expected);

    writeAll(2147483647, false);
    QCOMPARE(TestFiles::read(path),
             QByteArray(expected).replace("Left=-8", "Left=2147483647").replace("StatusBar=1", "StatusBar=0"));
}

void TestIniFile::eachCallSeesTheFileOnDisk()
{
    // Another instance may change the file between two calls: a read sees its
    // value and a write keeps what it added.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    IniFile ini(path);

    // The file is then replaced behind the object's back. An object that kept the contents in
    // memory would answer 1 below instead of 5, and its next write would bring back Left=1 and
    // drop Other=x.
    ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Left"), 1);
    TestFiles::write(path, "[Position]\nLeft=5\nOther=x\n");
    QCOMPARE(ini.readInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262), 5);

    ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Top"), 2);
    QCOMPARE(TestFiles::read(path), QByteArray("[Position]\nLeft=5\nOther=x\nTop=2\n"));
}

void TestIniFile::refusedWrite_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("lockFolder"); // else the file itself refuses writes
    QTest::addColumn<bool>("relative");   // the file named relative to the current folder

    // On Linux an immutable folder stops names being added, renamed or removed, but not writes
    // into a file already there. The failure expected here thus also rules out overwriting
    // Settings.ini in place.
    QTest::addRow("folder refuses, file present") << true << true << false;
    QTest::addRow("folder refuses, no file") << false << true << false;
    QTest::addRow("file refuses") << true << false << false;
    QTest::addRow("relative name, message gives full path") << true << true << true;
}

// A refused write must throw a Failure naming the full path, leave the old bytes alone and leave
// no extra file behind. The old content is written before the lock is taken, since afterwards it
// could not be.
void TestIniFile::refusedWrite()
{
    QFETCH(bool, fileExists);
    QFETCH(bool, lockFolder);
    QFETCH(bool, relative);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    const QByteArray old = "[Position]\r\nLeft=100\r\nTop=50\r\n";
    if (fileExists)
        TestFiles::write(path, old);

    {
        // Lives in an inner block so that the flag is cleared before the folder is inspected and
        // before QTemporaryDir removes it.
        Immutable lock(lockFolder ? dir.path() : path);
        if (!lock.ok())
            QSKIP("chattr cannot make files immutable here");

        const QString cwd = QDir::currentPath();
        if (relative)
            QVERIFY(QDir::setCurrent(dir.path()));
        // The check macros return from the function when they fail, so the current folder is
        // restored by a guard. It is declared after the lock and therefore runs before the
        // unlocking, and later tests do not start inside a removed folder.
        auto restoreCwd = qScopeGuard([&] { QDir::setCurrent(cwd); });
        IniFile ini(relative ? QStringLiteral("Settings.ini") : path);
        // Stays empty if nothing is thrown, so a write that fails silently or wrongly succeeds is
        // caught by the comparison below.
        QString message;
        try {
            ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262);
        } catch (const Failure &failure) {
            message = failure.message;
        }
        QCOMPARE(message, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
        // Reading still works and sees the old value (or the default).
        QCOMPARE(ini.readInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262), fileExists ? 100 : 262);
    }

    QCOMPARE(QFile::exists(path), fileExists);
    if (fileExists)
        QCOMPARE(TestFiles::read(path), old);
    // Hidden files are listed too, so a leftover temporary file whose name starts with a dot would
    // be noticed.
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, fileExists ? QStringList{QStringLiteral("Settings.ini")} : QStringList{});
}

// The name for the kept file is the first free one in the order .old, .old2, .old3. A name already
// in use is never overwritten.
void TestIniFile::tooLargeFileIsKeptBesideAndWrittenAfresh_data()
{
    QTest::addColumn<QStringList>("taken");  // kept-aside names already there
    QTest::addColumn<bool>("throughLink");   // Settings.ini is a link to the large file
    QTest::addColumn<QString>("expectAside"); // the name the large file (or link) is kept under
    QTest::addColumn<bool>("lockFolder");    // the folder refuses new names: the write fails

    QTest::addRow("first keep") << QStringList{} << false << "Settings.ini.old" << false;
    QTest::addRow(".old taken") << QStringList{QStringLiteral("Settings.ini.old")} << false << "Settings.ini.old2"
                                << false;
    QTest::addRow(".old and .old2 taken")
        << QStringList{QStringLiteral("Settings.ini.old"), QStringLiteral("Settings.ini.old2")} << false
        << "Settings.ini.old3" << false;
    // The link itself is renamed, not the file it points to, so elsewhere.ini stays where it is.
    QTest::addRow("link to a large file") << QStringList{} << true << "Settings.ini.old" << false;
    // The expected name is empty because nothing can be moved aside.
    QTest::addRow("folder refuses the rename") << QStringList{} << false << "" << true;
}

// A settings file over the size limit is read as if it had no keys. The first write renames it and
// starts a new file, and later writes go on with that new file.
void TestIniFile::tooLargeFileIsKeptBesideAndWrittenAfresh()
{
    QFETCH(QStringList, taken);
    QFETCH(bool, throughLink);
    QFETCH(QString, expectAside);
    QFETCH(bool, lockFolder);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    // Just over the limit: the first byte that is too many.
    QByteArray large = "[Position]\r\nLeft=10\r\n";
    // The 21 bytes of header and key are filled up with one long comment line to SizeLimit + 1.
    // Left=10 is thus still well formed, and a read that gives the default instead of 10 can only
    // be due to the size.
    large += QByteArray(IniFile::SizeLimit + 1 - large.size(), ';');
    QCOMPARE(qint64(large.size()), IniFile::SizeLimit + 1);
    // In the link row the large content goes into elsewhere.ini and Settings.ini is only a link to
    // it; in the other rows both names are the same file.
    const QString target = throughLink ? dir.filePath(QStringLiteral("elsewhere.ini")) : path;
    TestFiles::write(target, large);
    if (throughLink)
        QVERIFY(QFile::link(target, path));
    for (const QString &name : taken)
        TestFiles::write(dir.filePath(name), "mine: " + name.toUtf8());

    IniFile ini(path);
    // Too large to read: the defaults.
    QCOMPARE(ini.readInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262), 262);

    QString message;
    {
        // Optional, because only one row locks the folder. It is filled with emplace, since
        // assigning a temporary Immutable would run that temporary's destructor and clear the flag
        // at once. The end of the block unlocks the folder before the checks and the clean-up.
        std::optional<Immutable> lock;
        if (lockFolder) {
            lock.emplace(dir.path());
            if (!lock->ok())
                QSKIP("chattr cannot make folders immutable here");
        }
        try {
            // This first write moves the large file aside. The second one must find the small new
            // file and extend it; if the first throws, the second is not tried.
            ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Left"), 300);
            ini.writeBool(QStringLiteral("Options"), QStringLiteral("WordWrap"), false);
        } catch (const Failure &failure) {
            message = failure.message;
        }
    }

    // Whatever was there under the other names is untouched.
    for (const QString &name : taken)
        QCOMPARE(TestFiles::read(dir.filePath(name)), "mine: " + name.toUtf8());
    if (lockFolder) {
        // Nothing could be renamed: the true failure, and the file as it was.
        QCOMPARE(message, QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path));
        QVERIFY(TestFiles::read(path) == large);
        // No kept name may appear, as the rename itself was refused.
        QVERIFY(!QFile::exists(path + QStringLiteral(".old")));
        return;
    }
    QCOMPARE(message, QString());
    const QString aside = dir.filePath(expectAside);
    // The large file kept whole (a link kept as the link, its target as it was).
    QCOMPARE(QFileInfo(aside).isSymLink(), throughLink);
    // Reading follows a link, so this comparison holds for the renamed link as well as for the
    // renamed file.
    QVERIFY(TestFiles::read(aside) == large);
    if (throughLink)
        QVERIFY(TestFiles::read(target) == large);
    // A fresh, ordinary file in its place that reads back and is written again.
    QVERIFY(!QFileInfo(path).isSymLink());
    // The new file takes nothing from the old one: Left=10 is gone, and the line breaks are LF
    // although the large file used CR LF.
    QCOMPARE(TestFiles::read(path), QByteArray("[Position]\nLeft=300\n\n[Options]\nWordWrap=0\n"));
    QCOMPARE(ini.readInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262), 300);
    ini.writeInteger(QStringLiteral("Position"), QStringLiteral("Left"), 301);
    QCOMPARE(ini.readInteger(QStringLiteral("Position"), QStringLiteral("Left"), 262), 301);
    // Settings.ini and the kept file make 2, to which come the names taken beforehand and the
    // link's target. With .old and .old2 taken that is 4, with the link 3. Counting after the last
    // write also shows that the small file was not moved aside in turn.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System).size(), 2 + taken.size() + (throughLink ? 1 : 0));
}

// The guiless main creates only a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
