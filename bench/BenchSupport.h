#pragma once
// Measurements the benchmarks share.

#include "app/MainForm.h"
#include "app/MainFormTestAccess.h"
#include "editing/RichEdit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <algorithm>
#include <iterator>
#include <sys/resource.h>
#include <vector>

namespace bench {

// The words the generated texts are made of: Latin, Cyrillic (UTF-8), a
// date, a word in capitals and one with a sign.
inline const char *const Words[] = {"lorem",
                                    "ipsum",
                                    "dolor",
                                    "sit",
                                    "amet",
                                    "\xd1\x82\xd0\xb5\xd0\xba\xd1\x81\xd1\x82",
                                    "\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xba\xd0\xb0",
                                    "2026-12-15",
                                    "ERROR",
                                    "id=42"};

// The process's peak resident memory so far, in megabytes.
inline long peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Types 41 letters "x" into the editor, each pressed, released and painted;
// returns the median time of a key in milliseconds, the slowest in *worst and
// the first one in *first.
inline double typeKeys(TForm1 &form, double *worst, double *first = nullptr)
{
    using Seam = TForm1::TestAccess;
    std::vector<double> keys;
    for (int i = 0; i < 41; ++i) {
        QElapsedTimer k;
        k.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(Seam::Memo1(form)->view(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QApplication::sendEvent(Seam::Memo1(form)->view(), &release);
        Seam::Memo1(form)->view()->repaint();
        keys.push_back(k.nsecsElapsed() / 1e6);
    }
    if (first)
        *first = keys.front();
    std::sort(keys.begin(), keys.end());
    *worst = keys.back();
    return keys[keys.size() / 2];
}

} // namespace bench
