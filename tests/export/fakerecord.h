/*
 * Holds field texts by index and answers every reading from them: the number, integer and date
 * getters parse whatever the text getter returns, so that getter alone decides that a field is
 * absent, by raising. An empty text reads as zero in the parsed forms.
 */
#pragma once
// A source record of fixed field texts, for the node builders' tests.
#include "export/exportrecord.h"
#include "platform/win/convert.h"
#include "platform/win/exception.h"

#include <QMap>

class FakeRecord : public TExportRecord {
public:
    FakeRecord() = default;
    FakeRecord(std::initializer_list<std::pair<const int, QString>> values) : m_values(values) {}
    void set(int index, const QString &value) { m_values[index] = value; }
    // A number keeps its value; its text takes the separator current when read.
    void setNumber(int index, double value)
    {
        m_numbers[index] = value;
        // The empty placeholder makes the index known, since text() looks in m_values before it
        // turns to m_numbers; without it a numeric field would raise as absent.
        m_values[index] = QString();
    }

    QString text(int index) const override
    {
        if (!m_values.contains(index))
            throw Exception(QStringLiteral("Inget fält med index %1").arg(index));
        if (m_numbers.contains(index))
            return win::FloatToStr(m_numbers.value(index));
        return m_values.value(index);
    }
    double number(int index) const override
    {
        const QString t = text(index);
        return t.isEmpty() ? 0.0 : win::StrToFloat(t);
    }
    int integer(int index) const override
    {
        const QString t = text(index);
        return t.isEmpty() ? 0 : win::StrToInt(t);
    }
    TDateTime date(int index) const override
    {
        const QString t = text(index);
        return t.isEmpty() ? 0.0 : win::StrToDate(t);
    }

private:
    QMap<int, QString> m_values;
    QMap<int, double> m_numbers;
};
