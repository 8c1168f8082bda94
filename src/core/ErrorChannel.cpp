/*
 * Picks the error box's words by the type of what a handler throws and sends them through boxText
 * before they are shown.
 */
#include "core/ErrorChannel.h"

#include "core/Prompts.h"
#include "resources/Texts.h"

#include <exception>

namespace ErrorChannel {

QString boxText(const QString &message)
{
    // A message ending in "!" or ")" stays as it is, their codes being lower; "?" or a letter gets
    // the full stop.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

bool guard(Prompts &prompts, const std::function<void()> &handler)
{
    try {
        handler();
        return true;
    } catch (const Failure &failure) {
        prompts.showError(boxText(failure.message));
    } catch (const Abort &) {
    } catch (const std::bad_alloc &) {
        prompts.showError(boxText(Texts::OutOfMemory));
    } catch (const std::exception &e) {
        prompts.showError(boxText(QString::fromLocal8Bit(e.what())));
    }
    return false;
}

} // namespace ErrorChannel
