#ifndef SQSTDSYSTEM_H_
#define SQSTDSYSTEM_H_

/* The system library: getenv system clock time date remove rename. */

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the library into the table on top of the stack. */
SQUIRREL_API SQRESULT sqstd_register_systemlib(HSQUIRRELVM v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SQSTDSYSTEM_H_ */
