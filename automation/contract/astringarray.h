#pragma once
// aStringArray: the growable array of strings that crosses between the
// plug-in host and the plug-in modules (the fetched files of a get step, the
// options of a transform).
//
// It is a plain class without virtual functions, so an array made by a
// module can be freed by the host with the host's own code, and every string
// stored in it owns its characters (a copy is taken on store), so nothing in
// it refers to a module's memory.
//
// Ownership: an array returned by getFiles belongs to the caller; the options
// of Transformfile belong to the caller and are read by the callee only
// during the call.
#include "automation/contract/eroexception.h"

#include <QString>
#include <QStringList>
#include <vector>

class aStringArray {
public:
    aStringArray() = default;
    aStringArray(const aStringArray &other) { Assign(other); }
    aStringArray &operator=(const aStringArray &other)
    {
        if (this != &other)
            Assign(other);
        return *this;
    }

    // Size of one item: one reference per item.
    static constexpr int ItemSize = 4;

    int Count() const { return fCount; }
    // Storage length: at least Count.
    int Capacity() const { return int(fItems.size()); }

    const QString &Items(int index) const
    {
        checkIndex(index);
        return fItems[size_t(index)];
    }
    void SetItems(int index, const QString &value)
    {
        checkIndex(index);
        fItems[size_t(index)] = owned(value);
    }
    QString *GetItemRef(int index)
    {
        checkIndex(index);
        return &fItems[size_t(index)];
    }

    // Stores the value at the end (growing first when full); returns its index.
    int Add(const QString &value)
    {
        if (fCount == Capacity())
            grow();
        fItems[size_t(fCount)] = owned(value);
        return fCount++;
    }

    // Removes one item; the items above move down and the storage shrinks
    // to the new count.
    void Delete(int index)
    {
        // A negative index is refused as well (it would address outside the storage).
        if (index >= fCount || index < 0)
            throw EROException(QStringLiteral("Invalid index %1").arg(index));
        fItems.erase(fItems.begin() + index);
        --fCount;
        fItems.resize(size_t(fCount));
    }

    void Clear()
    {
        fItems.clear();
        fCount = 0;
    }

    // Capacity and count both become elementCount; new items are empty.
    void Resize(int elementCount)
    {
        if (elementCount < 0)
            elementCount = 0;
        fItems.resize(size_t(elementCount));
        fCount = elementCount;
    }

    void Assign(const aStringArray &source)
    {
        if (&source == this)
            return;
        Clear();
        Resize(source.Count());
        for (int i = 0; i < source.Count(); ++i)
            fItems[size_t(i)] = owned(source.fItems[size_t(i)]);
    }

    QStringList ToStringList() const
    {
        QStringList list;
        list.reserve(fCount);
        for (int i = 0; i < fCount; ++i)
            list << fItems[size_t(i)];
        return list;
    }

private:
    static QString owned(const QString &value) { return QString(value.constData(), value.size()); }

    void checkIndex(int index) const
    {
        if (index < 0 || index >= fCount)
            throw EROException(QStringLiteral("Array index out of bounds (%1).").arg(index));
    }

    // Growth of a full array of capacity L: by a quarter from 65 items on,
    // by 16 from 9 to 64, by 4 up to 8.
    void grow()
    {
        const int l = Capacity();
        int delta;
        if (l > 64)
            delta = l / 4;
        else if (l > 8)
            delta = 16;
        else
            delta = 4;
        fItems.resize(size_t(l + delta));
    }

    int fCount = 0;
    std::vector<QString> fItems; // size() is the capacity
};
