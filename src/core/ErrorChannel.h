#pragma once
// The one channel through which errors reach the user.
//
// A handler fails by throwing Failure; the guard around every handler turns it
// into the standard error box and the program carries on. Abort ends a handler
// silently (the Cancel answer of the close question).

#include <QString>
#include <functional>

class Prompts;

struct Failure {
    QString message;
};

struct Abort {};

[[noreturn]] inline void fail(const QString &message)
{
    throw Failure{message};
}

namespace ErrorChannel {

// The text the error box shows: the message with "." appended when it is not
// empty and its last character's code is above that of ".".
QString boxText(const QString &message);

// Runs a handler; a Failure shows the error box through the prompts, an Abort
// ends it silently. Returns true when the handler ran to its end.
bool guard(Prompts &prompts, const std::function<void()> &handler);

} // namespace ErrorChannel
