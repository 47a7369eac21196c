/* Host environment of the per-CPU allocator tests (shim/percpu_env.cpp). */
#ifndef HOST_PERCPU_ENV_H
#define HOST_PERCPU_ENV_H

#include <stddef.h>

/* Bytes of the host's static per-CPU section. */
#define PERCPU_HOST_STATIC_SIZE (100 << 10)

namespace kovra {

struct percpu_host {
	bool slab_available;	/* pcpu_mem_zalloc works */
	bool fail_create;	/* no new chunk can be made */
	bool fail_populate;	/* populating pages fails */
	int work_queued;	/* background work requests */
	int stack_dumps;
	long mem_live;		/* chunk-memory blocks not freed */
	int chunks_created;
	int chunks_destroyed;
	int pages_populated;
	int pages_depopulated;
};

extern struct percpu_host percpu_host;
extern char host_percpu_section[];

/* Drops every host chunk without the core's knowledge (fixture reset). */
void percpu_host_forget_chunks(void);

} // namespace kovra

#endif
