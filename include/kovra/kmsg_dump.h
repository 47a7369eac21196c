/* Hand-over of the whole kernel log to registered dumpers (persistent
 * stores) when the system panics, oopses or stops. */
#ifndef KOVRA_KMSG_DUMP_H
#define KOVRA_KMSG_DUMP_H

#include <kovra/types.h>

enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF = 0,
	KMSG_DUMP_PANIC = 1,
	KMSG_DUMP_OOPS = 2,
	KMSG_DUMP_EMERG = 3,
	KMSG_DUMP_RESTART = 4,
	KMSG_DUMP_HALT = 5,
	KMSG_DUMP_POWEROFF = 6,
};

KOVRA_BEGIN_DECLS
void kmsg_dump(enum kmsg_dump_reason reason);
KOVRA_END_DECLS

#endif
