#pragma once

// A package for the benchmarks that run the game's application: written
// with a key of their own and queued to be mounted as the application
// starts, as a game's packages are.

#include <string>
#include <vector>

#include "app/Settings.h"
#include "qvtpack/PackageWriter.h"

namespace ZeltaBench {

// false when the package could not be written (nothing is queued then).
inline bool QueuePackage(const std::string& path, const std::vector<QvtPack::SourceEntry>& entries)
{
    QvtPack::WriteOptions options;
    if (!QvtPack::ParseKey(std::string(64, 'b'), options.key)) return false;
    if (!QvtPack::WritePackage(path, entries, options, nullptr)) return false;
    const unsigned keyLength = 32;
    Ostrel::queueMount(path.c_str(), options.key.data(), &keyLength);
    return true;
}

}  // namespace ZeltaBench
