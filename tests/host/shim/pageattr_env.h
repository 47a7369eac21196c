/* Host stand-ins for the page-attribute tests (see pageattr_env.cpp). */
#ifndef HOST_PAGEATTR_ENV_H
#define HOST_PAGEATTR_ENV_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

/* Fake physical memory: the first HOST_PA_POOL bytes are real; table
 * pages come from HOST_PA_TABLES on. */
#define HOST_PA_POOL		(32UL << 20)
#define HOST_PA_TABLES		(8UL << 20)
/* The image: 6 MiB at physical 16 MiB, text in the first 2 MiB page,
 * read-only data at the start of the second, brk ending at 5 MiB. */
#define HOST_IMAGE_SIZE		(6UL << 20)
#define HOST_IMAGE_PHYS		(16UL << 20)
#define HOST_BRK_END		(5UL << 20)
/* A 2 MiB hole in the fake direct map. */
#define HOST_HOLE		(64UL << 20)

namespace kovra {

struct host_pa_env {
	unsigned long pool;		/* host address of physical 0 */
	unsigned long phys_end;		/* end of the fake RAM */
	unsigned long next_free;	/* next table page (physical) */
	bool fail_alloc;
	bool has_clflush;
	int pages_allocated, pages_freed;
	int unmap_aliases, flush_tlb_all, flush_local;
	int flush_all, flush_range, flush_array;
	unsigned long last_start;
	int last_numpages, last_cache, last_in_flags;
	int reserved, freed, fail_reserve_at;
	enum page_cache_mode last_reserve_mode;
};

extern struct host_pa_env host_pa;
extern char host_image[HOST_IMAGE_SIZE];

/* Maps the pool and sets the kernel's layout variables; false when the
 * host refuses the address space. */
bool host_pa_setup(void);
/* Forgets every recorded call and every table page handed out. */
void host_pa_reset(void);
/* Forgets the recorded calls and switches only. */
void host_pa_clear_counts(void);
/* A zeroed table page of the pool (host address), or 0. */
unsigned long host_pa_alloc_table(void);

} // namespace kovra

#endif
