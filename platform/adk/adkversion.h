#pragma once
// The version of the simulated ERP library.
namespace adksim {

// File version major.minor.release.build; the product version the library
// reports through AdkGetVersion is major and minor * 10 + release (19.30).
struct AdkFileVersion {
    int major;
    int minor;
    int release;
    int build;
};

AdkFileVersion adkFileVersion();

} // namespace adksim
