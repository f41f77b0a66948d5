#include "ConformanceCases.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/TestEnvironment.h"

namespace SquirrelConformance {

std::filesystem::path CaseDir()
{
    return std::filesystem::path(ZeltaTest::SharedDir()) / "squirrel" / "conformance";
}

std::vector<std::string> CaseNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(CaseDir(), ec))
        if (entry.path().extension() == ".nut") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace SquirrelConformance
