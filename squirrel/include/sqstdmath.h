#ifndef SQSTDMATH_H_
#define SQSTDMATH_H_

/* The math library: sqrt sin cos asin acos log log10 tan atan atan2 pow floor
   ceil exp srand rand fabs abs, and the constants PI and RAND_MAX. */

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the library into the table on top of the stack. */
SQUIRREL_API SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SQSTDMATH_H_ */
