#pragma once
// What the three files of TAdkDataSet share: adkdataset.cpp (catalogue,
// fields, structures, opening, errors), adkdatasetnavigation.cpp (moving the
// ERP's cursor and reading records into local rows) and adkdatasetwrite.cpp
// (writing posted and deleted rows back to the company). Not for other users.
#include "erp/adkdataset.h"
#include "foundation/exceptiontext.h"

#include "platform/win/exception.h"

#include <QString>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace adkds {

inline constexpr int kFieldIndexCount = 200;
// Local size of a text field that is a key: room beyond the ERP's length, so
// that an over-long key reaches the ERP whole and is refused there ("too
// long") instead of being cut to another record's key.
inline constexpr int kKeyFieldRoom = 255;

// The ERP error record of a search that did not reach the record meant.
inline AdkErrorRec notFoundRecord(int tableId, int field)
{
    return AdkErrorRec{ADK_ERR_NOT_FOUND, tableId, field < 0 ? ADK_NO_FIELD : field, 0, 0};
}

inline bool isYesWord(const QString &text)
{
    static const char *const words[] = {"ja", "j", "true", "t", "1", "yes", "y"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](const char *w) { return text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0; });
}

// Sort orders whose key has several fields: the writes address the record by
// all of them.
inline bool isCompositeSortOrder(TAdkSortOrder s)
{
    return s == asRabattavtalsraderArtGrp || s == asRabattavtalsraderArtNr
        || (s >= asArtikelbenamningNr && s <= asInkopspriserLevNrArtNr);
}

inline bool sameNumber(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::max(std::abs(a), std::abs(b)));
}

// Equal values of one field (null equals only null).
inline bool sameValue(const TField &field, const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    if (field.IsString())
        return a.toString() == b.toString();
    if (field.DataType() == ftBoolean)
        return a.toBool() == b.toBool();
    return sameNumber(a.toDouble(), b.toDouble()); // numbers and dates
}

// Runs one step of filling a search structure; a failure is raised with the
// step's message around it.
template <typename F>
inline void fillStep(const QString &message, F &&step)
{
    try {
        step();
    } catch (const std::exception &e) {
        throw Exception(message.arg(messageOf(e)));
    }
}

} // namespace adkds

// Marks the local rows as filled from the ERP while it lives (the write
// hooks stay silent).
class TAdkDataSet::FetchingScope {
public:
    explicit FetchingScope(TAdkDataSet &ds) : m_ds(ds), m_old(ds.m_fetchingAll) { ds.m_fetchingAll = true; }
    ~FetchingScope() { m_ds.m_fetchingAll = m_old; }
    FetchingScope(const FetchingScope &) = delete;
    FetchingScope &operator=(const FetchingScope &) = delete;

private:
    TAdkDataSet &m_ds;
    bool m_old;
};

// Display updates off while it lives.
class TAdkDataSet::ControlsScope {
public:
    explicit ControlsScope(TClientDataSet &ds) : m_ds(ds) { ds.DisableControls(); }
    ~ControlsScope() { m_ds.EnableControls(); }
    ControlsScope(const ControlsScope &) = delete;
    ControlsScope &operator=(const ControlsScope &) = delete;

private:
    TClientDataSet &m_ds;
};

namespace adkds {

// Every row of the dataset visible while it lives (the filter is put back).
class UnfilteredScope {
public:
    explicit UnfilteredScope(TClientDataSet &ds) : m_ds(ds), m_filtered(ds.Filtered())
    {
        if (m_filtered)
            ds.SetFiltered(false);
    }
    ~UnfilteredScope()
    {
        if (m_filtered)
            m_ds.SetFiltered(true);
    }
    UnfilteredScope(const UnfilteredScope &) = delete;
    UnfilteredScope &operator=(const UnfilteredScope &) = delete;

private:
    TClientDataSet &m_ds;
    bool m_filtered;
};

} // namespace adkds
