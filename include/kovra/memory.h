/* Memory blocks and the memory-hotplug notifier chain: subsystems that
 * keep per-node or per-zone state hear when memory comes and goes. */
#ifndef KOVRA_MEMORY_H
#define KOVRA_MEMORY_H

#include <kovra/types.h>

/* Notifier actions. */
#define MEM_ONLINE		(1 << 0)
#define MEM_GOING_OFFLINE	(1 << 1)
#define MEM_OFFLINE		(1 << 2)
#define MEM_GOING_ONLINE	(1 << 3)
#define MEM_CANCEL_ONLINE	(1 << 4)
#define MEM_CANCEL_OFFLINE	(1 << 5)

/* The argument of every action. */
struct memory_notify {
	unsigned long start_pfn;
	unsigned long nr_pages;
	int status_change_nid_normal;
	int status_change_nid_high;
	/* The node that gains its first or loses its last memory, else -1. */
	int status_change_nid;
};

/* The isolation notifier's one action: how many pages of a range a
 * balloon driver could give up. */
#define MEM_ISOLATE_COUNT	(1 << 0)

struct memory_isolate_notify {
	unsigned long start_pfn;
	unsigned int nr_pages;
	unsigned int pages_found;	/* added to by each answering driver */
};

struct notifier_block;

KOVRA_BEGIN_DECLS
int register_memory_notifier(struct notifier_block *nb);
void unregister_memory_notifier(struct notifier_block *nb);
/* The size of one memory block device (the architecture's choice). */
unsigned long memory_block_size_bytes(void);
/* Asks the isolation chain about a range: a notifier result. */
int memory_isolate_notify(unsigned long val, void *v);
KOVRA_END_DECLS

#endif
