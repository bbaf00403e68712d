#include "import/keystoreclaims.h"

bool TKeyStoreClaims::claimed(const QString &company, const QString &kind, const QString &normal) const
{
    const auto it = m_companies.constFind(company);
    return it != m_companies.constEnd() && it->claims.contains({kind, normal});
}

bool TKeyStoreClaims::journaled(const QString &company, const QString &kind, const QString &normal) const
{
    const auto it = m_companies.constFind(company);
    return it != m_companies.constEnd() && it->journaled.contains({kind, normal});
}

void TKeyStoreClaims::add(const QString &company, const QString &kind, const QString &normal, bool journaled)
{
    Keys &keys = m_companies[company];
    const Key k{kind, normal};
    keys.claims.insert(k);
    if (journaled)
        keys.journaled.insert(k);
}

void TKeyStoreClaims::unite(TKeyStoreClaims &&other)
{
    // The first claims of a batch are taken as they are.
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
    const auto it = m_companies.find(company);
    if (it == m_companies.end())
        return false;
    const auto claim = it->claims.constFind({kind, normal});
    if (claim == it->claims.constEnd())
        return false;
    // The claim's own strings, shared.
    const Key k = *claim;
    if (taken)
        it->claims.erase(claim);
    it->journaled.insert(k);
    return true;
}

std::vector<TKeyStoreClaims::Untaken> TKeyStoreClaims::releaseUntaken()
{
    std::vector<Untaken> out;
    for (auto it = m_companies.begin(); it != m_companies.end(); ++it) {
        for (const Key &k : std::as_const(it->claims))
            out.push_back({it.key(), k.kind, k.key, it->journaled.contains(k)});
        it->claims.clear();
    }
    return out;
}

void TKeyStoreClaims::endBatch() { m_companies.clear(); }
