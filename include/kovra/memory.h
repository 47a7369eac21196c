/* Memory blocks and the memory-hotplug notifier chain: subsystems that
 * keep per-node or per-zone state hear when memory comes and goes. */
#ifndef KOVRA_MEMORY_H
#define KOVRA_MEMORY_H

#include <kovra/types.h>
#include <kovra/device.h>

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
struct mem_section;

/* The smallest block: one 128 MiB memory section. */
#define MIN_MEMORY_BLOCK_SIZE	(128UL << 20)

/* One block of whole memory sections: /sys/devices/system/memory/memory<N>. */
struct memory_block {
	unsigned long start_section_nr;
	unsigned long end_section_nr;
	unsigned long state;		/* MEM_ONLINE, MEM_GOING_OFFLINE, MEM_OFFLINE */
	int section_count;		/* present sections of the block */
	int online_type;		/* MMOP_* of the next onlining, else -1 */
	int phys_device;
	void *hw;
	int (*phys_callback)(struct memory_block *);
	struct device dev;
};

KOVRA_BEGIN_DECLS
int register_memory_notifier(struct notifier_block *nb);
void unregister_memory_notifier(struct notifier_block *nb);
/* Runs the memory chain: the chain's combined result. */
int memory_notify(unsigned long val, void *v);
int register_memory_isolate_notifier(struct notifier_block *nb);
void unregister_memory_isolate_notifier(struct notifier_block *nb);
/* The size of one memory block device (the architecture's choice). */
unsigned long memory_block_size_bytes(void);
/* Asks the isolation chain about a range: a notifier result. */
int memory_isolate_notify(unsigned long val, void *v);

/* A present section was added on node nid: 0 or an error. */
int register_new_memory(int nid, struct mem_section *section);
/* A section goes away: 0, or -EINVAL for one that is not present. */
int unregister_memory_section(struct mem_section *section);
/* The block holding a section, referenced (put_device), or null; the
 * hint's reference is dropped. */
struct memory_block *find_memory_block(struct mem_section *section);
struct memory_block *find_memory_block_hinted(struct mem_section *section,
					      struct memory_block *hint);
/* Moves a block from from_state to to_state: 0 or an error. */
int memory_block_change_state(struct memory_block *mem, unsigned long to_state,
			      unsigned long from_state_req);
bool is_memblock_offlined(struct memory_block *mem);
int arch_get_memory_phys_device(unsigned long start_pfn);
KOVRA_END_DECLS

#endif
