#pragma once

// Seam between the file manager and the compressed-file container. The
// container side defines these; without them linked in, compressed opens
// give the null file. Declared weak so the file layer builds on its own.

#include "Zelta/IFile.h"

namespace Zelta {

// A reader of the container stored in source, with one reference for the
// caller; it takes its own reference to source. When the container is bad
// the reader closes source (source->IsOpened() is then 0).
__attribute__((weak)) IFile* CreateCompressReader(IFile* source);
// A writer that compresses into target; it takes its own reference.
__attribute__((weak)) IFile* CreateCompressWriter(IFile* target);

}  // namespace Zelta
