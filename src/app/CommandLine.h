#pragma once
// The program's command line, read before Qt takes its own options from it.
//
// Qt reads options such as "-reverse" or "-style" out of the arguments it is
// given. A first argument that names an existing file is the file to open,
// whatever its name, so it is kept away from Qt. Names are bytes: one that is
// not valid in the system's encoding cannot be held as a file name here, and
// the user is told so instead of the file being passed over in silence.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class CommandLine {
public:
    CommandLine(int argc, char **argv);

    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;

    // What Qt is given; Qt may take its options out of it in place. Both
    // live as long as this object, as Qt requires.
    int &qtArgc() { return m_qtArgc; }
    char **qtArgv() { return m_qtArgv.data(); }

    // Once Qt has taken its options: the first argument that is left, when
    // none was kept from Qt.
    void takeRest();

    // The command line as the program reads it: the program's name, then
    // the first argument when there is one.
    QStringList arguments() const;

    // Why the file the first argument names cannot be opened (its name is
    // not valid in the system's encoding), as the error box says it; empty
    // when there is nothing to say.
    QString problem() const;

    // The name's bytes as the user may read them: what decodes is shown as
    // such, every other byte as \xHH.
    static QString readableName(const QByteArray &name);

private:
    std::vector<QByteArray> m_original;
    std::vector<char *> m_qtArgv;
    int m_qtArgc = 0;
    QByteArray m_program;
    QByteArray m_first;
    bool m_hasFirst = false;
    bool m_keptFromQt = false;
};
