#pragma once
// Where the time of a start goes. With QUENDAL_START_TRACE set in the
// environment, each step of the start writes one line to stderr:
//
//   quendal start: <ms since the process began> ms (cpu <ms>) <step>
//
// with the processor time the process used so far, so that a slow or
// stalled start shows the last step it reached and whether it was working
// or waiting since. Without
// the variable nothing is written and a step costs one test of a flag.

class QWidget;

namespace StartTrace {

void mark(const char *step);
// Whether the steps are written.
bool enabled();
// Marks the first paint of the window or of a widget in it.
void markFirstPaint(QWidget *window);

} // namespace StartTrace
