/* The taint mask: events that make later reports less trustworthy.  Bits
 * are only ever set, for the rest of the system's life. */
#ifndef KOVRA_TAINT_H
#define KOVRA_TAINT_H

#include <kovra/types.h>

#define TAINT_FORCED_MODULE    1  /* F: a module was loaded by force */
#define TAINT_UNSAFE_SMP       2  /* S: only set through the sysctl */
#define TAINT_FORCED_RMMOD     3  /* R: a module was removed by force */
#define TAINT_MACHINE_CHECK    4  /* M: a machine check was reported */
#define TAINT_BAD_PAGE         5  /* B: a bad page was found */
#define TAINT_USER             6  /* U: a dangerous interface was used */
#define TAINT_DIE              7  /* D: an oops was reported */
#define TAINT_OVERRIDDEN_ACPI_TABLE 8 /* A: only set through the sysctl */
#define TAINT_WARN             9  /* W: a warning was issued */
#define TAINT_CRAP             10 /* C: a staging module was loaded */
#define TAINT_FIRMWARE_WORKAROUND 11 /* I: a firmware bug was worked around */
#define TAINT_OOT_MODULE       12 /* O: an externally built module was loaded */
#define TAINT_UNSIGNED_MODULE  13 /* E: an unsigned module was loaded */
#define TAINT_SOFTLOCKUP       14 /* L: a soft lockup was reported */
#define TAINT_LIVEPATCH        15 /* K: a live patch module was loaded */
#define TAINT_FLAGS_COUNT      16

enum lockdep_ok {
	LOCKDEP_STILL_OK = 0,
	LOCKDEP_NOW_UNRELIABLE = 1,
};

KOVRA_BEGIN_DECLS
extern unsigned long tainted_mask;
void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok);
int test_taint(unsigned int flag);
unsigned long get_taint(void);
/* "Not tainted", or "Tainted: " and one letter or blank per flag 1..15;
 * a static text. */
const char *print_tainted(void);
KOVRA_END_DECLS

#endif
