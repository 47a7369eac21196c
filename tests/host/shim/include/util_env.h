/* What the duplicator and memory-initialisation host stand-ins record. */
#ifndef UTIL_ENV_H
#define UTIL_ENV_H

#include <kovra/types.h>

struct kobject;
struct notifier_block;

namespace kovra {
struct util_host_state {
	unsigned long last_caller;
	size_t last_size;
	bool fail_alloc;
	int allocs, frees, vfrees;
	/* kfree counts without freeing (for addresses not from the heap). */
	bool frees_recorded_only;
	const void *fault_ptr;
	struct notifier_block *memory_notifier;
	const char *kobj_name;
	struct kobject *kobj_parent;
};
extern struct util_host_state util_host;
extern char host_rodata[64];
} // namespace kovra

#endif
