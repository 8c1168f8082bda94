// Interoperability of our RTF with an independent program, LibreOffice:
// what we write it reads with the same text, and what it writes we read with
// the same text and formats. Every conversion runs headless in a temporary
// folder with its own HOME and user profile, bounded by a timeout; all
// samples go through one conversion run per direction.

#include "document/rtf/Rtf.h"
#include "RtfTestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

namespace {

// Upper bound for one soffice run, not for one file. One run takes the whole batch of samples, so
// adding samples uses up the same 180 s.
constexpr int ConversionTimeoutMs = 180 * 1000;

struct Sample {
    // Serves both as the data row tag and, through fileName(), as the file name, so names must
    // stay unique or a later sample overwrites an earlier file. fromLatin1() reads it, so keep it
    // plain ASCII.
    const char *name;
    QString html;
};

// Documents built from HTML, so that each carries formats of its own.
QList<Sample> samples()
{
    // The emoji and the clef lie outside the 16-bit range, so QString holds each as a surrogate
    // pair: U+1F600 is D83D DE00. That row therefore checks that both halves survive the trip
    // together.
    return {
        {"latin", QStringLiteral("<p>Façade naïve – “quotes” ‘single’ … ß Ø å ł</p><p>Second paragraph.</p>")},
        {"cyrillic",
         QStringLiteral("<p><b>Съешь же ещё</b> этих <i>мягких</i> французских булок, да выпей чаю. Ёё Ђђ №</p>")},
        {"cjk", QStringLiteral("<p>中文字符 日本語のテキスト 한국어 텍스트</p>")},
        {"emoji", QStringLiteral("<p>Smile 😀 thumbs 👍 clef 𝄞 end</p>")},
        {"formats",
         QStringLiteral(
             "<p><b>bold</b> <i>italic</i> <u>underline</u> <s>strike</s> <span style='font-size:20pt'>big</span> "
             "<span style='font-family:DejaVu Serif'>serif</span> <span style='color:#c00000'>red</span> "
             "x<sup>2</sup> H<sub>2</sub>O</p>")},
        {"paragraphs",
         QStringLiteral(
             "<p align='center'>centred</p><p align='right'>right</p><p align='justify'>justified text</p>"
             "<p style='margin-left:48px;text-indent:-24px'>hanging indent</p><p></p><p>after an empty one</p>")},
        {"breaks and tabs", QStringLiteral("<p>one<br>two</p><p>a\tb</p>")},
        {"table",
         QStringLiteral(
             "<p>before</p><table border='1'><tr><td>Имя</td><td>Value</td></tr><tr><td>a</td><td><b>b</b></td></tr>"
             "</table><p>after</p>")},
    };
}

// The writing side in initTestCase() and the reading side in the tests both come through here,
// which is how a row tag finds its file: "breaks and tabs" becomes "breaks_and_tabs".
QString fileName(const char *name)
{
    return QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('_'));
}

// A document from a sample, with the default font every document here uses.
void load(QTextDocument &doc, const QString &html)
{
    doc.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 11));
    doc.setHtml(html);
}

// The text as a plain-text export shows it: line breaks become line ends.
QString exportedText(const QTextDocument &doc)
{
    // A <br> is held as U+2028 inside one paragraph, so "one<br>two" comes out as "one\ntwo", no
    // different from a paragraph end. Only the plain-text test may use this; the RTF test compares
    // the text with the separator kept.
    return RtfTest::text(doc).replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
}

// The effective character formats and the paragraph formats, leaving out
// what LibreOffice adds on its own: explicit left alignment and left-to-right
// direction, which are the defaults.
QStringList comparable(const QTextDocument &doc)
{
    QStringList lines = RtfTest::describe(doc);
    // Both documents of a comparison must pass through here, since the explicit value is rewritten
    // to -1 and not dropped. A line ending in " dir0" then ends in " dir-1", while centred, right
    // and justified alignments are left to differ.
    for (QString &l : lines) {
        l.replace(QStringLiteral(" align1 "), QStringLiteral(" align-1 "));
        if (l.endsWith(QStringLiteral(" dir0")))
            l.replace(l.size() - 1, 1, QStringLiteral("-1"));
    }
    return lines;
}

} // namespace

// initTestCase() runs first and fills m_dir with the converted samples; the two data-driven tests
// only open the results, one data row per sample. The HTML test runs a conversion of its own.
class TestRtfInterop : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void libreOfficeReadsOurText_data();
    void libreOfficeReadsOurText();
    void weReadLibreOfficeRtf_data();
    void weReadLibreOfficeRtf();
    void weReadLibreOfficeRtfFromHtml();

private:
    // True means that soffice ended normally with exit code 0. Whether the expected output exists
    // is left to the callers, which find out when they open it.
    bool convert(const QStringList &inputs, const QString &target, const QString &outDir,
                 const QStringList &extra = {});

    QString m_soffice;
    QTemporaryDir m_dir;
    // Summed over the convert() calls that finish in time, and reported once at the end of
    // initTestCase().
    qint64 m_millis = 0;
};

bool TestRtfInterop::convert(const QStringList &inputs, const QString &target, const QString &outDir,
                             const QStringList &extra)
{
    // Its own HOME and profile, so that parallel runs never share one.
    const QString home = m_dir.filePath(QStringLiteral("home-") + QFileInfo(outDir).fileName());
    QDir().mkpath(home);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    // Puts error output into the same stream, so that readAll() in the failure warning below shows
    // it too.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The profile location has to be given as a file URL, hence QUrl::fromLocalFile() and not the
    // bare path.
    QStringList args{QStringLiteral("-env:UserInstallation=")
                         + QUrl::fromLocalFile(home + QStringLiteral("/profile")).toString(),
                     QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nolockcheck")};
    args << extra << QStringLiteral("--convert-to") << target << QStringLiteral("--outdir") << outDir << inputs;
    QElapsedTimer t;
    t.start();
    p.start(m_soffice, args);
    if (!p.waitForStarted(30000))
        return false;
    if (!p.waitForFinished(ConversionTimeoutMs)) {
        p.kill();
        // Lets the killed process go away before p is destroyed at the return.
        p.waitForFinished(5000);
        qWarning("LibreOffice did not finish within %d s", ConversionTimeoutMs / 1000);
        return false;
    }
    m_millis += t.elapsed();
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("LibreOffice failed: %s", p.readAll().constData());
        return false;
    }
    return true;
}

void TestRtfInterop::initTestCase()
{
    m_soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (m_soffice.isEmpty())
        m_soffice = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    if (m_soffice.isEmpty())
        QSKIP("LibreOffice is not installed; scripts/test installs it from scripts/packages.txt");
    QVERIFY(m_dir.isValid());

    // Our RTF of every sample, converted by LibreOffice to text and to RTF.
    const QString ours = m_dir.filePath(QStringLiteral("ours"));
    QDir().mkpath(ours);
    QStringList files;
    for (const Sample &s : samples()) {
        QTextDocument doc;
        load(doc, s.html);
        const QString path = ours + QLatin1Char('/') + fileName(s.name) + QStringLiteral(".rtf");
        // f is destroyed at the end of each pass, which closes and flushes it. The RTF is thus
        // complete on disk before convert() starts soffice.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(Rtf::write(doc));
        files << path;
    }
    // The folder names "text" and "rtf" are repeated in the tests that open the results, so change
    // them together.
    QVERIFY(convert(files, QStringLiteral("txt:Text (encoded):UTF8"), m_dir.filePath(QStringLiteral("text"))));
    QVERIFY(convert(files, QStringLiteral("rtf:Rich Text Format"), m_dir.filePath(QStringLiteral("rtf"))));
    // Times two because the same files went through both conversions: 8 samples give 16.
    qInfo("LibreOffice converted %lld files in %lld ms", qint64(files.size()) * 2, m_millis);
}

void TestRtfInterop::libreOfficeReadsOurText_data()
{
    QTest::addColumn<QString>("html");
    for (const Sample &s : samples())
        if (QByteArray(s.name) != "table") // a text export lays tables out its own way
            QTest::addRow("%s", s.name) << s.html;
}

void TestRtfInterop::libreOfficeReadsOurText()
{
    QFETCH(QString, html);
    QTextDocument doc;
    load(doc, html);
    QFile f(m_dir.filePath(QStringLiteral("text/")) + fileName(QTest::currentDataTag()) + QStringLiteral(".txt"));
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The export ends its last paragraph with a line end, while exportedText() has them only
    // between paragraphs: "a\nb\n" must become "a\nb". Just one is removed, so further empty lines
    // would still show as a difference.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QCOMPARE(text, exportedText(doc));
}

void TestRtfInterop::weReadLibreOfficeRtf_data()
{
    QTest::addColumn<QString>("html");
    for (const Sample &s : samples())
        QTest::addRow("%s", s.name) << s.html;
}

void TestRtfInterop::weReadLibreOfficeRtf()
{
    QFETCH(QString, html);
    QTextDocument original;
    load(original, html);
    QFile f(m_dir.filePath(QStringLiteral("rtf/")) + fileName(QTest::currentDataTag()) + QStringLiteral(".rtf"));
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    const QByteArray theirs = f.readAll();
    QVERIFY(!theirs.contains("\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil")); // really theirs, not ours copied

    QTextDocument doc;
    // Deliberately not the font that load() sets, so the reader cannot get matching formats just
    // from the document's starting font. Setting the original's font after reading keeps the
    // default itself from causing a difference.
    doc.setDefaultFont(QFont(QStringLiteral("DejaVu Sans Mono"), 8));
    QVERIFY(Rtf::read(theirs, doc));
    doc.setDefaultFont(original.defaultFont());
    QCOMPARE(RtfTest::text(doc), RtfTest::text(original));
    QCOMPARE(comparable(doc), comparable(original));
}

void TestRtfInterop::weReadLibreOfficeRtfFromHtml()
{
    // RTF that LibreOffice writes from a document of its own making.
    if (m_soffice.isEmpty())
        QSKIP("LibreOffice is not installed");
    const QString in = m_dir.filePath(QStringLiteral("page.html"));
    QFile f(in);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<html><head><meta charset='utf-8'></head><body>"
                           "<p style='text-align:center'><b>Заголовок</b></p>"
                           "<p>Текст с <i>курсивом</i> и <span style='color:#0000ff'>синим</span> словом.</p>"
                           "<ul><li>первый</li><li>second</li></ul></body></html>")
                .toUtf8());
    // Flushes the page to disk before soffice reads it; f is still in scope during the conversion.
    f.close();
    // The import filter makes LibreOffice open the page as a Writer text document.
    QVERIFY(convert({in}, QStringLiteral("rtf:Rich Text Format"), m_dir.filePath(QStringLiteral("fromhtml")),
                    {QStringLiteral("--infilter=HTML (StarWriter)")}));
    QFile out(m_dir.filePath(QStringLiteral("fromhtml/page.rtf")));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QTextDocument doc;
    QVERIFY(Rtf::read(out.readAll(), doc));

    const QString text = RtfTest::text(doc);
    QVERIFY2(text.startsWith(QStringLiteral("Заголовок\nТекст с курсивом и синим словом.\n")), qPrintable(text));
    // The list items are only looked for, not compared in full, so list markers and spacing around
    // them are left open.
    QVERIFY2(text.contains(QStringLiteral("первый")) && text.contains(QStringLiteral("second")), qPrintable(text));
    // find() leaves the cursor at the end of the match, and charFormat() gives the format of the
    // character before it, here the last letter of the word. Without a match the cursor is null
    // and its default format is not bold, so the comparison fails.
    QTextCursor c = doc.find(QStringLiteral("Заголовок"));
    QCOMPARE(c.charFormat().fontWeight(), int(QFont::Bold));
    QCOMPARE(c.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QVERIFY(doc.find(QStringLiteral("курсивом")).charFormat().fontItalic());
    QCOMPARE(doc.find(QStringLiteral("синим")).charFormat().foreground().color(), QColor(0, 0, 255));
}

// Creates the application object that fonts and QTextDocument need. The .moc include below it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestRtfInterop)
#include "tst_rtfinterop.moc"
