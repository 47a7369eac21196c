/* Ranges of kernel memory that /proc/kcore shows. */
#ifndef KOVRA_KCORE_H
#define KOVRA_KCORE_H

#include <kovra/types.h>
#include <kovra/list.h>

enum kcore_type {
	KCORE_TEXT = 0,
	KCORE_VMALLOC = 1,
	KCORE_RAM = 2,
	KCORE_VMEMMAP = 3,
	KCORE_OTHER = 4,
};

/* One range, linked into the global list kclist_head. */
struct kcore_list {
	struct list_head list;
	unsigned long addr;
	size_t size;
	int type;
};

KOVRA_BEGIN_DECLS
/* Adds [addr, addr + size) of the given type; new must stay allocated. */
void kclist_add(struct kcore_list *new_, void *addr, size_t size, int type);
KOVRA_END_DECLS

#endif
