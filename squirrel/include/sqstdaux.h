#ifndef SQSTDAUX_H_
#define SQSTDAUX_H_

/* Error reporting helpers: a runtime error handler that prints the error and
   a call-stack dump, and a compiler error handler, both through the VM's
   print function. */

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API void sqstd_seterrorhandlers(HSQUIRRELVM v);
/* Prints the CALLSTACK and LOCALS dump of `v`'s current call stack. */
SQUIRREL_API void sqstd_printcallstack(HSQUIRRELVM v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SQSTDAUX_H_ */
