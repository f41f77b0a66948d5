#pragma once

// The conformance cases: every NAME.nut in the test data's conformance folder,
// with NAME.out (expected output) and NAME.cnut (reference closure stream).

#include <filesystem>
#include <string>
#include <vector>

namespace SquirrelConformance {

std::filesystem::path CaseDir();
// Case names (NAME without extension), sorted.
std::vector<std::string> CaseNames();

}  // namespace SquirrelConformance
