/* The sanitizer runtime's settings for every program of a sanitized build,
 * built into each program (zelta_sanitizer_defaults in ZeltaHelpers.cmake) so
 * that they hold however it is started: by scripts/test, by CTest, by hand or
 * by a test that runs it. ASAN_OPTIONS still overrides each of them, and
 * LSAN_OPTIONS may name more suppressions.
 *
 * intercept_tls_get_addr=0: the runtime records each dynamic thread-local
 * block to scan it at the leak check, and guesses its extent: a block that
 * starts 16 bytes into a page is taken to carry a size and start in the 16
 * bytes in front of it. The C library takes these blocks from malloc, so
 * those 16 bytes are the allocator's own chunk header, and the leak check
 * scans a made-up range and dies ("Tracer caught signal 11") after every test
 * has passed. The GL driver's shader compiler library gives the main thread
 * such a block whenever it builds a shader, and one heap position in 256 is
 * the bad one. Leak checking loses nothing without the interception: the
 * blocks are heap blocks the dynamic loader allocated, which it follows. */
const char* __asan_default_options(void);

const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }

/* The leaks of system libraries (tests/support/lsan.supp): a program started
 * by hand reports only leaks of its own, as it does under scripts/test. */
#include "LeakSuppressions.h"

const char* __lsan_default_suppressions(void);

const char* __lsan_default_suppressions(void) { return ZELTA_LEAK_SUPPRESSIONS; }
