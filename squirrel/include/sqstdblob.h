#ifndef SQSTDBLOB_H_
#define SQSTDBLOB_H_

/* The blob library: a growable byte buffer class `blob` with stream methods,
   and the global byte-order helpers casti2f, castf2i, swap2, swap4, swapfloat. */

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pushes a new blob instance of `size` zero bytes; returns its data, or NULL
   (nothing pushed) when the blob class is not registered. */
SQUIRREL_API SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);
/* Data pointer of the blob at `idx`. */
SQUIRREL_API SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr);
/* Length in bytes of the blob at `idx`, or -1 when it is not a blob. */
SQUIRREL_API SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);

/* Registers the library into the table on top of the stack. */
SQUIRREL_API SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SQSTDBLOB_H_ */
