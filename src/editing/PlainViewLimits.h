#pragma once
// The sizes the plain view's parts share.

#include <QtGlobal>

#include <cstddef>

namespace PlainViewLimits {
// Lines longer than this are laid out in parts: side by side segments
// without word wrap, one screen line at a time with it.
constexpr qint64 LongLine = 4096;
// Characters of a segment of a long line (without word wrap).
constexpr qint64 Segment = 1024;
// Segments measured either side of those shown.
constexpr qint64 SegmentsAround = 16;
// Characters laid out at once to find the screen lines of a long line: few
// while a key waits, more in idle time.
constexpr qint64 WrapChunk = 1536;
constexpr qint64 IdleWrapChunk = 8192;
// Beyond this distance from what is known of a long wrapped line, its
// screen lines are found from a word boundary near the place asked for.
constexpr qint64 FarAhead = 32768;
// Space left of the text and right of it.
constexpr int Margin = 4;
// Layouts kept.
constexpr size_t CacheSize = 600;
// Milliseconds of idle work at a time, so keys are never kept waiting.
constexpr int IdleSlice = 8;
// A text of up to this many characters has its screen lines counted in idle
// time as soon as it is shown (a fraction of a second); a larger one only as
// far as a place asked for needs it.
constexpr qint64 CountUnasked = 2'000'000;
// Milliseconds a question for the caret's screen line may spend counting.
constexpr int PlaceBudget = 8;
// Layouts of long wrapped lines kept from finding their screen lines.
constexpr size_t MaxGroups = 48;
} // namespace PlainViewLimits
