#pragma once
// Text work whose time grows with the text (copying, filling, mapping a
// long string) done in chunks, with a look at the run's stop request
// between them: a stop ends a run within moments, however long the text.
// Short texts take one step and no look, so the usual small strings cost
// nothing more.
#include "platform/script/scripterror.h"
#include "platform/script/stoppoll.h"

#include <QString>
#include <QStringView>

#include <algorithm>

namespace script {

// Characters done between two looks at the stop request (2 MB).
constexpr qsizetype kTextChunk = qsizetype(1) << 20;

// The end of the chunk of s that starts at `from`: never between the two
// halves of a surrogate pair.
inline qsizetype textChunkEnd(QStringView s, qsizetype from)
{
    qsizetype end = std::min(s.size(), from + kTextChunk);
    if (end < s.size() && s.at(end - 1).isHighSurrogate())
        ++end;
    return end;
}

// Makes room in out for `more` characters at once, without copying what
// it holds in one long step: a shared text is copied over in chunks.
inline void reserveForAppend(QString &out, qsizetype more)
{
    const qsizetype need = out.size() + more;
    if (out.isDetached() && out.capacity() >= need)
        return;
    if (out.isEmpty() || out.isDetached()) {
        out.reserve(need); // a reallocation moves the block, it does not copy it
        return;
    }
    QString fresh;
    fresh.reserve(need);
    for (qsizetype at = 0; at < out.size();) {
        const qsizetype end = textChunkEnd(out, at);
        pollStopNow();
        fresh.append(QStringView(out).mid(at, end - at));
        at = end;
    }
    out = std::move(fresh);
}

// out += add, in chunks for a long add.
inline void appendPolling(QString &out, QStringView add)
{
    if (add.size() <= kTextChunk) {
        out.append(add);
        return;
    }
    reserveForAppend(out, add.size());
    for (qsizetype at = 0; at < add.size();) {
        const qsizetype end = textChunkEnd(add, at);
        pollStopNow();
        out.append(add.mid(at, end - at));
        at = end;
    }
}

// A copy of v (a part of a longer text), in chunks when it is long.
inline QString copyPolling(QStringView v)
{
    QString out;
    appendPolling(out, v);
    return out;
}

// out += n times ch, in chunks.
inline void appendFill(QString &out, QChar ch, qint64 n)
{
    if (n <= 0)
        return;
    checkStringLength(qint64(out.size()) + n);
    if (n > kTextChunk)
        reserveForAppend(out, qsizetype(n));
    for (qint64 done = 0; done < n;) {
        const qsizetype step = qsizetype(std::min<qint64>(n - done, kTextChunk));
        if (n > kTextChunk)
            pollStopNow();
        out.resize(out.size() + step, ch);
        done += step;
    }
}

// n times ch.
inline QString filledText(QChar ch, qint64 n)
{
    QString out;
    appendFill(out, ch, n);
    return out;
}

// f (a map of a text to a text, such as a change of case) applied to s
// chunk by chunk; f must give for a text what it gives for its pieces.
template <class F>
QString mapPolling(const QString &s, F f)
{
    if (s.size() <= kTextChunk)
        return f(s);
    QString out;
    out.reserve(s.size());
    for (qsizetype at = 0; at < s.size();) {
        const qsizetype end = textChunkEnd(s, at);
        pollStopNow();
        const QString piece = f(s.mid(at, end - at));
        checkStringLength(qint64(out.size()) + piece.size());
        out.append(piece);
        at = end;
    }
    return out;
}

} // namespace script
