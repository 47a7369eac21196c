/* Hand-over of the whole kernel log to registered dumpers (persistent
 * stores) when the system panics, oopses or stops. */
#ifndef KOVRA_KMSG_DUMP_H
#define KOVRA_KMSG_DUMP_H

#include <kovra/types.h>
#include <kovra/list.h>

enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF = 0,
	KMSG_DUMP_PANIC = 1,
	KMSG_DUMP_OOPS = 2,
	KMSG_DUMP_EMERG = 3,
	KMSG_DUMP_RESTART = 4,
	KMSG_DUMP_HALT = 5,
	KMSG_DUMP_POWEROFF = 6,
};

/* A client that receives the log on the events up to max_reason (0: all);
 * it walks the records with the iterator below while active. */
struct kmsg_dumper {
	struct list_head list;
	void (*dump)(struct kmsg_dumper *dumper, enum kmsg_dump_reason reason);
	enum kmsg_dump_reason max_reason;
	bool active;
	bool registered;
	u32 cur_idx;
	u32 next_idx;
	u64 cur_seq;
	u64 next_seq;
};

KOVRA_BEGIN_DECLS
void kmsg_dump(enum kmsg_dump_reason reason);
/* 0, -EINVAL (no dump callback) or -EBUSY (already registered). */
int kmsg_dump_register(struct kmsg_dumper *dumper);
/* 0 or -EINVAL; returns after every running dump has left the dumper. */
int kmsg_dump_unregister(struct kmsg_dumper *dumper);
/* The next record from the oldest end; the _nolock form under logbuf_lock. */
bool kmsg_dump_get_line(struct kmsg_dumper *dumper, bool syslog, char *line, size_t size,
			size_t *len);
bool kmsg_dump_get_line_nolock(struct kmsg_dumper *dumper, bool syslog, char *line, size_t size,
			       size_t *len);
/* The newest block of whole records that fits; older blocks on later calls. */
bool kmsg_dump_get_buffer(struct kmsg_dumper *dumper, bool syslog, char *buf, size_t size,
			  size_t *len);
void kmsg_dump_rewind(struct kmsg_dumper *dumper);
void kmsg_dump_rewind_nolock(struct kmsg_dumper *dumper);
KOVRA_END_DECLS

#endif
