#pragma once

// The file manager's seam to the containers it can open: the package archive
// and the compressed-file container. The packages module registers its
// factories where the library is assembled (or a test registers them); a
// manager without them simply has no package archive, and compressed opens
// give the null file.

#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"

namespace Zelta {

class CFileManager;

struct FileContainerFactories {
    // A new package archive with one reference for the caller, or null. The
    // archive keeps manager as a plain back pointer (the manager owns it).
    IArchive* (*packageArchive)(CFileManager* manager) = nullptr;
    // A reader of the container stored in source, with one reference for
    // the caller; it takes its own reference to source. When the container
    // is bad the reader closes source (source->IsOpened() is then 0).
    IFile* (*compressReader)(IFile* source) = nullptr;
    // A writer that compresses into target; it takes its own reference.
    IFile* (*compressWriter)(IFile* target) = nullptr;
};

// File managers made afterwards use these; a default-constructed set
// unregisters them.
void SetFileContainerFactories(const FileContainerFactories& factories);
const FileContainerFactories& GetFileContainerFactories();

}  // namespace Zelta
