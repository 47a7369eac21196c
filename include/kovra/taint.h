/* The taint mask: events that make later reports less trustworthy. */
#ifndef KOVRA_TAINT_H
#define KOVRA_TAINT_H

#include <kovra/types.h>

/* A dangerous interface was used, such as an unsafe parameter. */
#define TAINT_USER 6

enum lockdep_ok {
	LOCKDEP_STILL_OK = 0,
	LOCKDEP_NOW_UNRELIABLE = 1,
};

KOVRA_BEGIN_DECLS
extern unsigned long tainted_mask;
void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok);
KOVRA_END_DECLS

#endif
