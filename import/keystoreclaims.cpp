/*
 * Tracks a batch's keys in two sets per company, claims and journaled. A key enters through add or
 * unite, arm puts it in both sets, and take leaves it in journaled only. What is still claimed at
 * the end comes out through releaseUntaken, and endBatch then forgets the rest. Look-ups go
 * through a cached pointer into m_companies, which must be reset before companies are added or
 * removed.
 */
#include "import/keystoreclaims.h"

TKeyStoreClaims::Keys *TKeyStoreClaims::keysOf(const QString &company) const
{
    // A batch's look-ups are of one company, mostly: its path is compared,
    // not hashed, each time.
    if (m_lastKeys && company == m_lastCompany)
        return m_lastKeys;
    const auto it = m_companies.constFind(company);
    // A miss leaves the cache on the previous company, whose node is still valid.
    if (it == m_companies.constEnd())
        return nullptr;
    m_lastCompany = company;
    m_lastKeys = const_cast<Keys *>(&*it);
    return m_lastKeys;
}

bool TKeyStoreClaims::claimed(const QString &company, const QString &kind, const QString &normal) const
{
    const Keys *keys = keysOf(company);
    return keys && keys->claims.contains({kind, normal});
}

bool TKeyStoreClaims::journaled(const QString &company, const QString &kind, const QString &normal) const
{
    const Keys *keys = keysOf(company);
    return keys && keys->journaled.contains({kind, normal});
}

void TKeyStoreClaims::add(const QString &company, const QString &kind, const QString &normal, bool journaled)
{
    Keys *keys = keysOf(company);
    if (!keys) {
        // A new company may move the others' nodes.
        m_lastKeys = nullptr;
        keys = &m_companies[company];
    }
    const Key k{kind, normal};
    keys->claims.insert(k);
    if (journaled)
        keys->journaled.insert(k);
}

void TKeyStoreClaims::unite(TKeyStoreClaims &&other)
{
    // The first claims of a batch are taken as they are.
    m_lastKeys = nullptr;
    // After the move below, this pointer would lead into nodes that now belong to this object.
    other.m_lastKeys = nullptr;
    if (m_companies.isEmpty()) {
        m_companies = std::move(other.m_companies);
        return;
    }
    for (auto it = other.m_companies.cbegin(); it != other.m_companies.cend(); ++it) {
        Keys &keys = m_companies[it.key()];
        keys.claims.unite(it->claims);
        keys.journaled.unite(it->journaled);
    }
}

bool TKeyStoreClaims::journal(const QString &company, const QString &kind, const QString &normal, bool taken)
{
    Keys *const keys = keysOf(company);
    if (!keys)
        return false;
    const auto claim = keys->claims.constFind({kind, normal});
    // A key already taken ends here too: add, take, take gives true, then false.
    if (claim == keys->claims.constEnd())
        return false;
    // The claim's own strings, shared.
    const Key k = *claim;
    // The copy above must precede this, as erasing destroys the element claim points to.
    if (taken)
        keys->claims.erase(claim);
    keys->journaled.insert(k);
    return true;
}

std::vector<TKeyStoreClaims::Untaken> TKeyStoreClaims::releaseUntaken()
{
    std::vector<Untaken> out;
    for (auto it = m_companies.begin(); it != m_companies.end(); ++it) {
        for (const Key &k : std::as_const(it->claims))
            out.push_back({it.key(), k.kind, k.key, it->journaled.contains(k)});
        // The journaled set stays, so known still holds for armed keys until endBatch.
        it->claims.clear();
    }
    return out;
}

void TKeyStoreClaims::endBatch()
{
    // With the pointer null, keysOf ignores the company name left in m_lastCompany.
    m_lastKeys = nullptr;
    m_companies.clear();
}
