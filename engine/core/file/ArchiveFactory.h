#pragma once

// Seam between the file manager and the package adapters. The package side
// defines CreatePackageArchive; the file manager registers what it returns
// under kArchiveKindPackage. The declaration is weak, so the file layer
// builds and tests on its own: without a definition linked in, the manager
// simply has no package archive.

#include "Zelta/FileManager.h"

namespace Zelta {

class CFileManager;

// A new package archive with one reference for the caller, or null. The
// archive keeps manager as a plain back pointer (the manager owns it).
__attribute__((weak)) IArchive* CreatePackageArchive(CFileManager* manager);

}  // namespace Zelta
