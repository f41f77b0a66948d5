#!/bin/sh
# ReaderNotExported.sh NM LIBRARY
# Fails when the library exports any of the package reader's code, and also
# when nm fails or lists nothing the library is known to export: a broken
# tool must not pass for a clean library.
symbols=$("$1" -DC "$2") || { echo "nm failed on $2"; exit 1; }
printf '%s\n' "$symbols" | grep -q CreateZelta || { echo "nm listed no CreateZelta in $2"; exit 1; }
if printf '%s\n' "$symbols" | grep -E 'PackageReader|CArchiveQVT|CFilePackedObjectQVT|CFileAccessCompress'; then
  echo "the package reader is exported"
  exit 1
fi
exit 0
