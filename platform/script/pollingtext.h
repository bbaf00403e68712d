#pragma once
// Text work whose time grows with the text (copying, filling, mapping a
// long string) done in chunks, with a look at the run's stop request
// between them: a stop ends a run within moments, however long the text.
// Short texts take one step and no look, so the usual small strings cost
// nothing more.
#include "platform/script/scripterror.h"
#include "platform/script/stoppoll.h"

#include <QString>
#include <QStringDecoder>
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

// Calls f(from, to) for the pieces [from, to) of s, in order, until f
// gives false; a long s is cut in chunks (never inside a surrogate pair)
// with a look at the stop request before each, a short one is one piece.
// Whether f went through to the end.
template <class F>
bool forEachChunk(QStringView s, F f)
{
    if (s.size() <= kTextChunk)
        return f(qsizetype(0), s.size());
    for (qsizetype at = 0; at < s.size();) {
        const qsizetype end = textChunkEnd(s, at);
        pollStopNow();
        if (!f(at, end))
            return false;
        at = end;
    }
    return true;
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
    const QStringView old(out);
    forEachChunk(old, [&](qsizetype from, qsizetype to) {
        fresh.append(old.mid(from, to - from));
        return true;
    });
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
    forEachChunk(add, [&](qsizetype from, qsizetype to) {
        out.append(add.mid(from, to - from));
        return true;
    });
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
    forEachChunk(s, [&](qsizetype from, qsizetype to) {
        const QString piece = f(s.mid(from, to - from));
        checkStringLength(qint64(out.size()) + piece.size());
        out.append(piece);
        return true;
    });
    return out;
}

// The first place of needle in s at or after from, or -1: searched in
// windows with a look at the run's stop request between them, so that a
// search that takes long (a long needle in a long text) ends at a stop.
inline qsizetype findPolling(QStringView s, QStringView needle, qsizetype from,
                             Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    constexpr qsizetype kWindow = qsizetype(1) << 16;
    const qsizetype n = s.size(), m = needle.size();
    const qsizetype first = std::max<qsizetype>(from, 0);
    for (qsizetype start = first; start + m <= n; start += kWindow) {
        // A window can take long with a long needle: past the first, each
        // looks (the first counts as a step, for the many short searches).
        if (start == first)
            pollStop();
        else
            pollStopNow();
        const QStringView window = s.mid(start, std::min(n - start, kWindow + m - 1));
        const qsizetype at = window.indexOf(needle, 0, cs);
        if (at >= 0)
            return start + at;
    }
    return -1;
}

// cmp(a, b) (a comparison that gives for two texts what it gives for the
// first of their pieces that differ, such as QString::compare) in chunks
// of the common length: two long texts alike for long are compared with
// looks at the stop.
template <class Cmp>
int comparePolling(QStringView a, QStringView b, Cmp cmp)
{
    const QStringView shorter = a.size() <= b.size() ? a : b;
    if (shorter.size() <= kTextChunk) [[likely]]
        return cmp(a, b);
    int result = 0;
    qsizetype last = 0;
    forEachChunk(shorter, [&](qsizetype from, qsizetype to) {
        last = from;
        if (to == shorter.size())
            return false; // the tails, with the lengths, below
        result = cmp(a.mid(from, to - from), b.mid(from, to - from));
        return result == 0;
    });
    return result != 0 ? result : cmp(a.mid(last), b.mid(last));
}

inline int compareStrPolling(QStringView a, QStringView b, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    return comparePolling(a, b, [cs](QStringView x, QStringView y) { return x.compare(y, cs); });
}

// out += s with every q in it doubled (a quoted text's inside), built in
// one pass (a replace of each quote moves the rest of the text each time).
inline void appendDoubled(QString &out, QStringView s, QChar q)
{
    forEachChunk(s, [&](qsizetype from, qsizetype to) {
        const QStringView piece = s.mid(from, to - from);
        qsizetype at = 0;
        for (qsizetype k = piece.indexOf(q); k >= 0; k = piece.indexOf(q, at)) {
            out.append(piece.mid(at, k + 1 - at));
            out.append(q);
            at = k + 1;
        }
        out.append(piece.mid(at));
        return true;
    });
}

// q + s with its q doubled + q, its length checked first.
inline QString quotedPolling(QStringView s, QChar q)
{
    qint64 quotes = 0;
    forEachChunk(s, [&](qsizetype from, qsizetype to) {
        quotes += s.mid(from, to - from).count(q);
        return true;
    });
    checkStringLength(qint64(s.size()) + quotes + 2);
    QString out;
    out.reserve(qsizetype(s.size() + quotes + 2));
    out.append(q);
    appendDoubled(out, s, q);
    out.append(q);
    return out;
}

// UTF-8 bytes as text and text as UTF-8, in chunks for a long one.
inline QString fromUtf8Polling(QByteArrayView bytes)
{
    if (bytes.size() <= kTextChunk)
        return QString::fromUtf8(bytes);
    QStringDecoder dec(QStringDecoder::Utf8); // keeps a character cut between chunks
    QString out;
    out.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size(); at += kTextChunk) {
        pollStopNow();
        out.append(dec.decode(QByteArrayView(bytes.data() + at, std::min(kTextChunk, bytes.size() - at))));
    }
    return out;
}

inline QByteArray toUtf8Polling(QStringView s)
{
    if (s.size() <= kTextChunk)
        return s.toUtf8();
    QByteArray out;
    out.reserve(s.size());
    forEachChunk(s, [&](qsizetype from, qsizetype to) {
        out.append(s.mid(from, to - from).toUtf8());
        return true;
    });
    return out;
}

} // namespace script
