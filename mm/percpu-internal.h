/* The per-CPU allocator's own records, shared by its core (area maps,
 * slots, first chunk) and its back end (virtual areas and pages of the
 * dynamic chunks). */
#ifndef MM_PERCPU_INTERNAL_H
#define MM_PERCPU_INTERNAL_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/percpu.h>
#include <kovra/spinlock_types.h>
#include <kovra/mutex.h>

struct page;
struct work_struct;

/*
 * One chunk: one unit per CPU, every unit with the same layout.  The
 * area map describes the unit: map[i] is the offset at which area i
 * starts, bit 0 set while it is in use; map[map_used] is the end
 * sentinel (the end of the managed range, bit 0 set).
 */
struct pcpu_chunk {
	struct list_head list;		/* in its slot list */
	int free_size;			/* free bytes */
	int contig_hint;		/* largest known free area */
	void *base_addr;		/* unit 0 of group 0 minus that group's offset */
	int map_used;			/* number of areas */
	int map_alloc;			/* capacity of map */
	int *map;
	struct list_head map_extend_list; /* on pcpu_map_extend_chunks */
	void *data;			/* the virtual areas; null for the first chunk */
	int first_free;			/* no free area lies before this index */
	bool immutable;			/* pages never added nor removed */
	int nr_populated;		/* populated pages */
	unsigned long populated[];	/* one bit per unit page */
};

/* Slots of chunks that are wholly used or have no usable area. */
#define PCPU_SLOT_MIN_SIZE	4
/* Capacity of a new chunk's map and of the first chunk's boot maps. */
#define PCPU_DFL_MAP_ALLOC	16
#define PCPU_BOOT_MAP_ALLOC	128
/* Free map entries kept ahead of sleeping and atomic requests; fewer
 * than PCPU_ATOMIC_MAP_MARGIN_LOW free entries ask for background
 * enlargement. */
#define PCPU_ATOMIC_MAP_MARGIN_LOW	32
#define PCPU_ATOMIC_MAP_MARGIN_HIGH	64
#define PCPU_ATOMIC_MAP_MARGIN_MIN	3
/* Populated free pages kept ready for atomic requests. */
#define PCPU_EMPTY_POP_PAGES_LOW	2
#define PCPU_EMPTY_POP_PAGES_HIGH	4
/* Failed sleeping requests reported. */
#define PCPU_WARN_LIMIT		10

KOVRA_BEGIN_DECLS

extern spinlock_t pcpu_lock;
extern struct mutex pcpu_alloc_mutex;

extern int pcpu_unit_pages;
extern int pcpu_unit_size;
extern int pcpu_nr_units;
extern int pcpu_atom_size;
extern int pcpu_nr_groups;
extern const unsigned long *pcpu_group_offsets;
extern const size_t *pcpu_group_sizes;
extern const int *pcpu_unit_map;
extern unsigned int pcpu_low_unit_cpu;
extern unsigned int pcpu_high_unit_cpu;
extern size_t pcpu_chunk_struct_size;
extern int pcpu_nr_slots;
extern struct list_head *pcpu_slot;
extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;
extern int pcpu_reserved_chunk_limit;
extern int pcpu_nr_empty_pop_pages;
extern struct list_head pcpu_map_extend_chunks;
extern bool pcpu_async_enabled;
extern bool pcpu_atomic_alloc_failed;
extern int pcpu_alloc_warn_limit;

/* Core: slots, area maps, chunk records. */
int pcpu_chunk_slot(const struct pcpu_chunk *chunk);
int pcpu_size_to_slot(int size);
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot);
int pcpu_count_occupied_pages(struct pcpu_chunk *chunk, int i);
int pcpu_alloc_area(struct pcpu_chunk *chunk, int size, int align, bool pop_only,
		    int *occ_pages_p);
void pcpu_free_area(struct pcpu_chunk *chunk, int freeme, int *occ_pages_p);
int pcpu_need_to_extend(struct pcpu_chunk *chunk, bool is_atomic);
int pcpu_extend_area_map(struct pcpu_chunk *chunk, int new_alloc);
struct pcpu_chunk *pcpu_alloc_chunk(void);
void pcpu_free_chunk(struct pcpu_chunk *chunk);
void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_balance_workfn(struct work_struct *work);
void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai);

/* Back end: memory for chunk records and maps, the virtual areas and
 * pages of dynamic chunks. */
void *pcpu_mem_zalloc(size_t size);
void pcpu_mem_free(void *ptr);
struct pcpu_chunk *pcpu_create_chunk(void);
void pcpu_destroy_chunk(struct pcpu_chunk *chunk);
[[nodiscard]] int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end);
/* The chunk whose populated page holds a dynamic-chunk address. */
struct pcpu_chunk *pcpu_addr_to_chunk(unsigned long addr);

/* Address of a CPU's copy of a chunk page. */
static inline unsigned long pcpu_chunk_addr(const struct pcpu_chunk *chunk, unsigned int cpu,
					    int page_idx)
{
	return (unsigned long)chunk->base_addr + pcpu_unit_offsets[cpu] +
	       ((unsigned long)page_idx << 12);
}

/* Index of (cpu, page) in a page-pointer array of a whole chunk. */
static inline int pcpu_page_idx(unsigned int cpu, int page_idx)
{
	return pcpu_unit_map[cpu] * pcpu_unit_pages + page_idx;
}

KOVRA_END_DECLS

#endif
