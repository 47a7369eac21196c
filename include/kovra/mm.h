/*
 * Page descriptors and the memory they describe.  Descriptors live in one
 * virtually contiguous array at the page-descriptor map (vmemmap), indexed
 * by frame number, so converting between a frame, its descriptor and its
 * direct-map address is arithmetic.
 */
#ifndef KOVRA_MM_H
#define KOVRA_MM_H

#include <kovra/types.h>
#include <kovra/mm_types.h>
#include <kovra/page-flags.h>
#include <kovra/mmzone.h>
#include <asm/page.h>
#include <asm/pgtable_64_types.h>
#include <asm/pgtable_types.h>

#define vmemmap ((struct page *)VMEMMAP_START)

/* Where a page's flags word keeps its last CPU and pid, zone and node. */
#define LAST_CPUPID_PGSHIFT	38
#define LAST_CPUPID_WIDTH	17
#define ZONES_PGSHIFT		55
#define ZONES_WIDTH		3
#define NODES_PGSHIFT		58
#define NODES_WIDTH		6
#define LAST_CPUPID_MASK	((1UL << LAST_CPUPID_WIDTH) - 1)
#define ZONES_MASK		((1UL << ZONES_WIDTH) - 1)
#define NODES_MASK		((1UL << NODES_WIDTH) - 1)
static_assert(__NR_PAGEFLAGS <= LAST_CPUPID_PGSHIFT);
static_assert(LAST_CPUPID_PGSHIFT + LAST_CPUPID_WIDTH == ZONES_PGSHIFT);
static_assert(ZONES_PGSHIFT + ZONES_WIDTH == NODES_PGSHIFT && NODES_PGSHIFT + NODES_WIDTH == 64);

struct vmem_altmap;

struct task_struct;

struct page;

struct mm_struct;

struct zone;

struct notifier_block;

KOVRA_BEGIN_DECLS
/* 0: no address-space randomisation; 1: stack, mmap and vDSO; 2: the heap too. */
extern int randomize_va_space;

static inline int page_zonenum(const struct page *page)
{
	return (page->flags >> ZONES_PGSHIFT) & ZONES_MASK;
}
static inline int page_to_nid(const struct page *page)
{
	return (page->flags >> NODES_PGSHIFT) & NODES_MASK;
}
static inline void set_page_links(struct page *page, unsigned long zone, unsigned long node)
{
	page->flags &= ~((ZONES_MASK << ZONES_PGSHIFT) | (NODES_MASK << NODES_PGSHIFT));
	page->flags |= (zone & ZONES_MASK) << ZONES_PGSHIFT | (node & NODES_MASK) << NODES_PGSHIFT;
}
static inline int page_cpupid_last(const struct page *page)
{
	return (page->flags >> LAST_CPUPID_PGSHIFT) & LAST_CPUPID_MASK;
}
static inline void page_cpupid_reset_last(struct page *page)
{
	page->flags |= LAST_CPUPID_MASK << LAST_CPUPID_PGSHIFT;
}

static inline unsigned long page_to_pfn(const struct page *page)
{
	return (unsigned long)(page - vmemmap);
}
static inline struct page *pfn_to_page(unsigned long pfn) { return vmemmap + pfn; }
static inline void *page_address(const struct page *page)
{
	return __va((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT);
}
static inline struct page *virt_to_page(const void *addr)
{
	return pfn_to_page(__pa(addr) >> PAGE_SHIFT);
}

/* ---------------------------------------------------- zones of pages */

static inline struct zone *page_zone(const struct page *page)
{
	return &NODE_DATA(page_to_nid(page))->node_zones[page_zonenum(page)];
}
static inline pg_data_t *page_pgdat(const struct page *page)
{
	return NODE_DATA(page_to_nid(page));
}
/* Node and zone together: blocks merge only within one. */
static inline unsigned long page_zone_id(const struct page *page)
{
	return page->flags >> ZONES_PGSHIFT;
}
static inline void set_page_zone(struct page *page, enum zone_type zone)
{
	page->flags &= ~(ZONES_MASK << ZONES_PGSHIFT);
	page->flags |= (unsigned long)(zone & ZONES_MASK) << ZONES_PGSHIFT;
}
static inline void set_page_node(struct page *page, unsigned long node)
{
	page->flags &= ~(NODES_MASK << NODES_PGSHIFT);
	page->flags |= (node & NODES_MASK) << NODES_PGSHIFT;
}

static inline unsigned long page_private(const struct page *page)
{
	return page->private_;
}
static inline void set_page_private(struct page *page, unsigned long priv)
{
	page->private_ = priv;
}

static inline struct page *virt_to_head_page(const void *x)
{
	return compound_head(virt_to_page(x));
}

/* ---------------------------------------------------- compound pages */

enum compound_dtor_id {
	NULL_COMPOUND_DTOR,
	COMPOUND_PAGE_DTOR,
	HUGETLB_PAGE_DTOR,
	TRANSHUGE_PAGE_DTOR,
	NR_COMPOUND_DTORS,
};
typedef void compound_page_dtor(struct page *);
extern compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS];

static inline void set_compound_page_dtor(struct page *page, enum compound_dtor_id dtor)
{
	page[1].compound_dtor = dtor;
}
static inline compound_page_dtor *get_compound_page_dtor(struct page *page)
{
	return compound_page_dtors[page[1].compound_dtor];
}

void prep_compound_page(struct page *page, unsigned int order);
void free_compound_page(struct page *page);

/* ---------------------------------------------------- references */

static inline void get_page(struct page *page)
{
	page_ref_inc(compound_head(page));
}

/* Frees the page on the last reference. */
void __put_page(struct page *page);

static inline void put_page(struct page *page)
{
	page = compound_head(page);
	if (put_page_testzero(page))
		__put_page(page);
}

pgd_t *vmemmap_pgd_populate(unsigned long addr, int node);
pud_t *vmemmap_pud_populate(pgd_t *pgd, unsigned long addr, int node);
int vmemmap_populate_basepages(unsigned long start, unsigned long end, int node);
void *__vmemmap_alloc_block_buf(unsigned long size, int node, struct vmem_altmap *altmap);
void vmemmap_verify(pte_t *pte, int node, unsigned long start, unsigned long end);
void sparse_memory_present_with_active_regions(int nid);
void sparse_init(void);
/* The mem_map of section pnum from its coded section entry. */
struct page *sparse_decode_mem_map(unsigned long coded_mem_map, unsigned long pnum);
/* Where each node's movable zone starts ("kernelcore=", "movablecore="), 0 for none. */
extern unsigned long zone_movable_pfn[MAX_NUMNODES];
void free_area_init_nodes(unsigned long *max_zone_pfn);
unsigned long __absent_pages_in_range(int nid, unsigned long start_pfn, unsigned long end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
int early_pfn_to_nid(unsigned long pfn);
void setup_nr_node_ids(void);
void free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
			 unsigned long *zholes_size);
/* Provided by the memory-management and file-system code. */
int get_cmdline(struct task_struct *task, char *buffer, int buflen);
void kernel_poison_pages(struct page *page, int numpages, int enable);
/* On when "page_poison" asked for poisoning: the switch the allocator's
 * hot paths test before they call kernel_poison_pages. */
extern bool __page_poisoning_enabled;
void memory_present(int nid, unsigned long start, unsigned long end);
int vmemmap_populate(unsigned long start, unsigned long end, int node);
struct page *sparse_mem_map_populate(unsigned long pnum, int nid);
void sparse_mem_maps_populate_node(struct page **map_map, unsigned long pnum_begin,
				   unsigned long pnum_end, unsigned long map_count, int nodeid);
void vmemmap_populate_print_last(void);
/* The table page an entry lies in, as the walker hands it over. */
typedef struct page *pgtable_t;
typedef int (*pte_fn_t)(pte_t *pte, pgtable_t token, unsigned long addr, void *data);
int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size,
			pte_fn_t fn, void *data);
void set_zone_contiguous(struct zone *zone);
/* Pins up to nr_pages user pages from the page-aligned start (for writing
 * when `write`); the number pinned, or a negative error. */
int get_user_pages_fast(unsigned long start, int nr_pages, int write, struct page **pages);
int page_alloc_cpu_notify(struct notifier_block *self, unsigned long action, void *hcpu);
KOVRA_END_DECLS

#endif
