/*
 * Scans the conformance folder anew on each call.
 */
#include "ConformanceCases.h"

#include <algorithm>

#include "support/TestEnvironment.h"

namespace SquirrelConformance {

std::filesystem::path CaseDir()
{
    return ZeltaTest::ScriptConformanceDir();
}

std::vector<std::string> CaseNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception; directory
    // order is unspecified, hence the sort.
    for (const auto& entry : std::filesystem::directory_iterator(CaseDir(), ec))
        if (entry.path().extension() == ".nut") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace SquirrelConformance
