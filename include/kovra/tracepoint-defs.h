/* The record of one trace event's hook point.  Its static key switches
 * every site that reports to the event: a 5-byte NOP while the event is
 * off. */
#ifndef KOVRA_TRACEPOINT_DEFS_H
#define KOVRA_TRACEPOINT_DEFS_H

#include <kovra/jump_label.h>

struct tracepoint {
	const char *name;
	struct static_key key;
};

#endif
