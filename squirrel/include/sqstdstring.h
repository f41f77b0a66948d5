#ifndef SQSTDSTRING_H_
#define SQSTDSTRING_H_

/* The string library: format, strip, lstrip, rstrip, split and the `regexp`
   class, plus the regular-expression engine for native callers. */

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int SQRexBool;
typedef struct SQRex SQRex;

typedef struct {
    const SQChar* begin;
    SQInteger len;
} SQRexMatch;

/* Returns NULL on a bad pattern, with *error (when error is not NULL) set to
   a static message. */
SQUIRREL_API SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error);
SQUIRREL_API void sqstd_rex_free(SQRex* exp);
/* True when the whole NUL-terminated text matches. */
SQUIRREL_API SQBool sqstd_rex_match(SQRex* exp, const SQChar* text);
/* First match in the NUL-terminated text; `^` anchors at `text`. */
SQUIRREL_API SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin,
                                     const SQChar** out_end);
SQUIRREL_API SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin, const SQChar* text_end,
                                          const SQChar** out_begin, const SQChar** out_end);
/* Number of capture slots, the whole match (slot 0) included. */
SQUIRREL_API SQInteger sqstd_rex_getsubexpcount(SQRex* exp);
/* Slot `n` of the last match or search: begin is NULL when the group did not take part. */
SQUIRREL_API SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp);

/* Formats with the format string at stack index `nformatstringidx` and the
   values after it; the output lives in the VM's scratch pad until its next use. */
SQUIRREL_API SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen,
                                   SQChar** output);

/* Registers the library into the table on top of the stack. */
SQUIRREL_API SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SQSTDSTRING_H_ */
