/* What the vmalloc tests' host stand-ins record and let tests control. */
#ifndef HOST_VMALLOC_ENV_H
#define HOST_VMALLOC_ENV_H

#include <kovra/types.h>
#include <kovra/gfp.h>
#include <asm/pgtable_types.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

#define VMALLOC_HOST_PAGES 4096UL
/* Where the window starts in host tests: 32 TiB of the host's own space. */
#define VMALLOC_HOST_BASE 0x200000000000UL

struct page;
struct work_struct;

namespace kovra {

/* Pages handed out by the fake page allocator and not yet freed. */
extern long vmalloc_host_pages_in_use;
/* Pages the allocator still hands out before failing; -1: no limit. */
extern long vmalloc_host_alloc_budget;
/* Page i of the fake memory. */
struct page *vmalloc_host_page(unsigned long i);

/* The kernel page tables: window address -> page. */
extern std::map<unsigned long, struct page *> vmalloc_host_ptes;
extern pgprot_t vmalloc_host_last_prot;
/* Page entries mapping still installs before failing; -1: no limit. */
extern long vmalloc_host_map_budget;

/* Every kernel TLB flush, as [start, end). */
extern std::vector<std::pair<unsigned long, unsigned long>> vmalloc_host_flushes;

/* Kernel messages and allocation-failure reports, in order. */
extern std::string vmalloc_host_log;
extern std::string vmalloc_host_alloc_reports;

/* Work items queued and not yet run by a test. */
extern std::vector<struct work_struct *> vmalloc_host_queued_work;

extern int host_warn_count;
extern char host_last_warning[512];
extern unsigned long totalram_pages;

} // namespace kovra

#endif
