#pragma once
// The ERP access layer's names for the catalogue's enumerations (the data
// lives in platform/adkcatalog, shared with the simulated ERP), and the sets
// built on them (bit n = member n).
#include "platform/adkcatalog/adkcatalog.h"

#include <cstdint>
#include <initializer_list>

using TAdkTable = adkcat::Table;
using enum adkcat::Table;
using TAdkSortOrder = adkcat::SortOrder;
using enum adkcat::SortOrder;
// The connected ERP edition; the ordinal is the program code the ADK reports.
using TAdkProgram = adkcat::Program;
using enum adkcat::Program;
using TAdminActiveModule = adkcat::ActiveModule;
using enum adkcat::ActiveModule;

enum TAdkProgramSetting : std::uint8_t { piArtikelStreckkod, piOmvandByggSkatt };

// A set of a one-byte enumeration.
template <typename E>
class TAdkSet {
public:
    constexpr TAdkSet() = default;
    constexpr TAdkSet(std::initializer_list<E> members)
    {
        for (E m : members)
            include(m);
    }
    constexpr bool contains(E m) const { return (m_bits >> static_cast<unsigned>(m)) & 1u; }
    constexpr void include(E m) { m_bits |= std::uint64_t(1) << static_cast<unsigned>(m); }
    constexpr void exclude(E m) { m_bits &= ~(std::uint64_t(1) << static_cast<unsigned>(m)); }
    constexpr bool isEmpty() const { return m_bits == 0; }
    constexpr std::uint64_t bits() const { return m_bits; }
    constexpr bool operator==(const TAdkSet &) const = default;

private:
    std::uint64_t m_bits = 0;
};

using TAdkProgramSettings = TAdkSet<TAdkProgramSetting>;
using TAdminActivatedModules = TAdkSet<TAdminActiveModule>;
