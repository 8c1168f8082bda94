#pragma once
// Hands a "mailto:" address to the desktop, which opens the user's mail
// program with it. The real one runs xdg-open; tests put in their own.

#include <QString>
#include <functional>

class MailHandOff {
public:
    virtual ~MailHandOff() = default;
    // Starts the hand-off; `done` is told later (from the event loop) whether
    // the desktop took the address.
    virtual void open(const QString &address, std::function<void(bool handedOver)> done) = 0;
};

// xdg-open, run without a shell; its exit status tells whether a mail
// program took the address. It may run as long as the mail program it
// starts, so the program does not wait for it.
class XdgMailHandOff : public MailHandOff {
public:
    void open(const QString &address, std::function<void(bool handedOver)> done) override;
};
