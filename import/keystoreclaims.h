#pragma once
// The keys a batch of the document key store has claimed: a file's new
// keys, reserved in one commit, whose intents and later changes go to the
// run's journal instead of a commit each. A claim no record takes is freed
// at the batch's end (or dropped, when its intent was recorded already).
//
// The keys are held by company, each company once: a key is its kind and
// its normal form.
#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

class TKeyStoreClaims {
public:
    TKeyStoreClaims() = default;
    TKeyStoreClaims(const TKeyStoreClaims &) = delete;
    TKeyStoreClaims &operator=(const TKeyStoreClaims &) = delete;
    // Claimed and not yet taken.
    bool claimed(const QString &company, const QString &kind, const QString &normal) const;
    // Its changes go to the journal.
    bool journaled(const QString &company, const QString &kind, const QString &normal) const;
    // Claimed or journaled.
    bool known(const QString &company, const QString &kind, const QString &normal) const
    {
        return claimed(company, kind, normal) || journaled(company, kind, normal);
    }
    void add(const QString &company, const QString &kind, const QString &normal, bool journaled);
    // Takes the claims of other.
    void unite(TKeyStoreClaims &&other);
    // A claimed key's changes go to the journal from now on; false when
    // the key is not claimed.
    bool arm(const QString &company, const QString &kind, const QString &normal)
    {
        return journal(company, kind, normal, false);
    }
    // The same, and the key is claimed no more.
    bool take(const QString &company, const QString &kind, const QString &normal)
    {
        return journal(company, kind, normal, true);
    }
    struct Untaken {
        QString company, kind, key;
        bool journaled;
    };
    // The claims no record took, no longer claimed.
    std::vector<Untaken> releaseUntaken();
    // The batch's end: no key is claimed or journaled any more.
    void endBatch();

private:
    bool journal(const QString &company, const QString &kind, const QString &normal, bool taken);
    struct Key {
        QString kind, key;
        bool operator==(const Key &other) const { return key == other.key && kind == other.kind; }
    };
    friend size_t qHash(const Key &k, size_t seed = 0) { return qHashMulti(seed, k.kind, k.key); }
    struct Keys {
        QSet<Key> claims;    // claimed, not yet taken
        QSet<Key> journaled; // whose changes go to the journal
    };
    QHash<QString, Keys> m_companies;
    // The company last looked up, and its keys: a node of m_companies,
    // which stays in place while no company is added or removed (the hash
    // is never shared: the claims are not copied).
    mutable QString m_lastCompany;
    mutable Keys *m_lastKeys = nullptr;
    Keys *keysOf(const QString &company) const;
};
