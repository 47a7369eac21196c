/*
 * The per-CPU area allocator.
 *
 * Every possible CPU owns one unit of each chunk, and every unit of a chunk
 * has the same layout, so one offset (a per-CPU pointer) names the same
 * object in every CPU's copy.  The first chunk, built at start-up, holds
 * the image's static per-CPU section, a reserved area for the static
 * per-CPU data of modules and the first dynamic area; later chunks are
 * created in the vmalloc window and backed by pages on demand (the back
 * end lives in percpu-vm.cpp).
 *
 * Free space inside a unit is described by an area map of offsets (bit 0:
 * in use).  Chunks sit in slots by free size; the highest slot holds the
 * wholly free chunks, all but one of which the background work destroys.
 * The background work also enlarges maps that atomic requests found nearly
 * full and keeps a few populated free pages ready for them.
 */
#define pr_fmt(fmt) "percpu: " fmt

#include <kovra/kernel.h>
#include <kovra/bitmap.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/list.h>
#include <kovra/memblock.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/workqueue.h>
#include <asm/page.h>
#include <asm/pgtable_64_types.h>
#include <asm/sections.h>
#include "percpu-internal.h"

/* Bytes of the kernel's virtual allocation window. */
#define PCPU_VMALLOC_TOTAL	((VMALLOC_SIZE_TB << 40) - 1)
/* Two CPUs closer than this share a group. */
#define PCPU_LOCAL_DISTANCE	10
#define offset_in_page(p)	((unsigned long)(p) & ~PAGE_MASK)

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------- geometry */

int pcpu_unit_pages;
int pcpu_unit_size;
int pcpu_nr_units;
int pcpu_atom_size;
int pcpu_nr_groups;
const unsigned long *pcpu_group_offsets;
const size_t *pcpu_group_sizes;
const int *pcpu_unit_map;
const unsigned long *pcpu_unit_offsets;
unsigned int pcpu_low_unit_cpu;
unsigned int pcpu_high_unit_cpu;
void *pcpu_base_addr;
EXPORT_SYMBOL_GPL(pcpu_base_addr);
size_t pcpu_chunk_struct_size;
int pcpu_nr_slots;
struct list_head *pcpu_slot;

struct pcpu_chunk *pcpu_first_chunk;
struct pcpu_chunk *pcpu_reserved_chunk;
int pcpu_reserved_chunk_limit;

const char *const pcpu_fc_names[PCPU_FC_NR] = { "auto", "embed", "page" };
enum pcpu_fc pcpu_chosen_fc = PCPU_FC_AUTO;

/* --------------------------------------------------------- shared state */

DEFINE_SPINLOCK(pcpu_lock);
DEFINE_MUTEX(pcpu_alloc_mutex);

int pcpu_nr_empty_pop_pages;
LIST_HEAD(pcpu_map_extend_chunks);
bool pcpu_async_enabled;
bool pcpu_atomic_alloc_failed;

static DECLARE_WORK(pcpu_balance_work, pcpu_balance_workfn);

static void pcpu_schedule_balance_work(void)
{
	if (pcpu_async_enabled)
		queue_work_on(WORK_CPU_UNBOUND, system_wq, &pcpu_balance_work);
}

/* -------------------------------------------------------- boot memory */

static void *pcpu_boot_alloc_nopanic(size_t size)
{
	return memblock_virt_alloc_try_nid_nopanic(size, 0, BOOTMEM_LOW_LIMIT,
						   BOOTMEM_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}

static void pcpu_boot_free(void *ptr, size_t size)
{
	__memblock_free_early(__pa(ptr), size);
}

/* ------------------------------------------------------------- slots */

static int __pcpu_size_to_slot(int size)
{
	int highbit = fls(size);

	return max(highbit - 3, 1);
}

int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_nr_slots - 1;
	return __pcpu_size_to_slot(size);
}

int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	if (chunk->free_size < PCPU_SLOT_MIN_SIZE || chunk->contig_hint < PCPU_SLOT_MIN_SIZE)
		return 0;
	return pcpu_size_to_slot(chunk->free_size);
}

/* Moves a chunk whose free size changed (it was in oslot; -1 for a new
 * chunk).  A chunk that gained space goes to the head of its new list, so
 * that the next search finds it first. */
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);

	if (chunk == pcpu_reserved_chunk || oslot == nslot)
		return;
	if (oslot < nslot)
		list_move(&chunk->list, &pcpu_slot[nslot]);
	else
		list_move_tail(&chunk->list, &pcpu_slot[nslot]);
}

/* ---------------------------------------------------------- area maps */

/*
 * Whole pages that area i turns between fully free and not fully free
 * when it is allocated or freed: the pages it covers, widened by a free
 * neighbour that covers the rest of a shared boundary page.
 */
int pcpu_count_occupied_pages(struct pcpu_chunk *chunk, int i)
{
	int off = chunk->map[i] & ~1;
	int end = chunk->map[i + 1] & ~1;

	if (!IS_ALIGNED(off, (int)PAGE_SIZE) && i > 0) {
		int prev = chunk->map[i - 1];

		if (!(prev & 1) && prev <= round_down(off, (int)PAGE_SIZE))
			off = round_down(off, (int)PAGE_SIZE);
	}
	if (!IS_ALIGNED(end, (int)PAGE_SIZE) && i + 1 < chunk->map_used) {
		int next = chunk->map[i + 1];
		int nend = chunk->map[i + 2] & ~1;

		if (!(next & 1) && nend >= round_up(end, (int)PAGE_SIZE))
			end = round_up(end, (int)PAGE_SIZE);
	}
	return max(end / (int)PAGE_SIZE - DIV_ROUND_UP(off, (int)PAGE_SIZE), 0);
}

/* The next unpopulated run [*rs, *re) at or after *rs, below end. */
static void pcpu_next_unpop(struct pcpu_chunk *chunk, int *rs, int *re, int end)
{
	*rs = find_next_zero_bit(chunk->populated, end, *rs);
	*re = find_next_bit(chunk->populated, end, *rs + 1);
}

/* The next populated run [*rs, *re) at or after *rs, below end. */
static void pcpu_next_pop(struct pcpu_chunk *chunk, int *rs, int *re, int end)
{
	*rs = find_next_bit(chunk->populated, end, *rs);
	*re = find_next_zero_bit(chunk->populated, end, *rs + 1);
}

#define pcpu_for_each_unpop_region(chunk, rs, re, start, end)                \
	for ((rs) = (start), pcpu_next_unpop((chunk), &(rs), &(re), (end));  \
	     (rs) < (re);                                                     \
	     (rs) = (re) + 1, pcpu_next_unpop((chunk), &(rs), &(re), (end)))

#define pcpu_for_each_pop_region(chunk, rs, re, start, end)                  \
	for ((rs) = (start), pcpu_next_pop((chunk), &(rs), &(re), (end));    \
	     (rs) < (re);                                                     \
	     (rs) = (re) + 1, pcpu_next_pop((chunk), &(rs), &(re), (end)))

/*
 * Head padding that places size bytes, aligned, in the free area
 * [off, off + this_size), or -1.  With pop_only every page the object
 * touches must already be populated: a candidate that meets an
 * unpopulated run moves past it.
 */
static int pcpu_fit_in_area(struct pcpu_chunk *chunk, int off, int this_size, int size,
			    int align, bool pop_only)
{
	int cand_off = off;

	for (;;) {
		int head = ALIGN(cand_off, align) - off;
		int page_start, page_end, rs, re;

		if (this_size < head + size)
			return -1;
		if (!pop_only)
			return head;

		page_start = (head + off) / (int)PAGE_SIZE;
		page_end = DIV_ROUND_UP(head + off + size, (int)PAGE_SIZE);
		rs = page_start;
		pcpu_next_unpop(chunk, &rs, &re, DIV_ROUND_UP(off + this_size, (int)PAGE_SIZE));
		if (rs >= page_end)
			return head;
		cand_off = re * (int)PAGE_SIZE;
	}
}

/*
 * Allocates size bytes aligned to align from the chunk's map, under
 * pcpu_lock.  Returns the offset and the pages that stopped being wholly
 * free (*occ_pages_p), or -1 when nothing fits; either way the hints and
 * the chunk's slot are brought up to date.  The map must have room for two
 * more entries.
 */
int pcpu_alloc_area(struct pcpu_chunk *chunk, int size, int align, bool pop_only,
		    int *occ_pages_p)
{
	int oslot = pcpu_chunk_slot(chunk);
	int max_contig = 0;
	bool seen_free = false;
	int i, off;
	int *p;

	for (i = chunk->first_free, p = chunk->map + i; i < chunk->map_used; i++, p++) {
		int head, tail, this_size;

		off = *p;
		if (off & 1)
			continue;
		this_size = (p[1] & ~1) - off;

		head = pcpu_fit_in_area(chunk, off, this_size, size, align, pop_only);
		if (head < 0) {
			if (!seen_free) {
				chunk->first_free = i;
				seen_free = true;
			}
			max_contig = max(this_size, max_contig);
			continue;
		}

		/*
		 * A head too small to be an area of its own, or one that
		 * follows a free area, joins the previous area; heads
		 * joining a used area are lost to fragmentation.  The first
		 * area has no previous one: its head stays an area.
		 */
		if (head && i > 0 && (head < PCPU_SLOT_MIN_SIZE || !(p[-1] & 1))) {
			*p = off += head;
			if (p[-1] & 1)
				chunk->free_size -= head;
			else
				max_contig = max(*p - p[-1], max_contig);
			this_size -= head;
			head = 0;
		}

		/* A tail too small to be an area of its own is taken along. */
		tail = this_size - head - size;
		if (tail < PCPU_SLOT_MIN_SIZE) {
			tail = 0;
			size = this_size - head;
		}

		if (head || tail) {
			int nr_extra = !!head + !!tail;

			memmove(p + nr_extra + 1, p + 1, sizeof(chunk->map[0]) * (chunk->map_used - i));
			chunk->map_used += nr_extra;

			if (head) {
				if (!seen_free) {
					chunk->first_free = i;
					seen_free = true;
				}
				*++p = off += head;
				++i;
				max_contig = max(head, max_contig);
			}
			if (tail) {
				p[1] = off + size;
				max_contig = max(tail, max_contig);
			}
		}

		if (!seen_free)
			chunk->first_free = i + 1;

		/* Past the last area the whole map has been scanned. */
		if (i + 1 == chunk->map_used)
			chunk->contig_hint = max_contig;
		else
			chunk->contig_hint = max(chunk->contig_hint, max_contig);

		chunk->free_size -= size;
		*p |= 1;

		*occ_pages_p = pcpu_count_occupied_pages(chunk, i);
		pcpu_chunk_relocate(chunk, oslot);
		return off;
	}

	chunk->contig_hint = max_contig;
	pcpu_chunk_relocate(chunk, oslot);
	return -1;
}

/*
 * Frees the area that starts at offset freeme, under pcpu_lock, merging it
 * with free neighbours; *occ_pages_p gets the pages that became wholly
 * free.  Freeing anything but the start of a used area is fatal.
 */
void pcpu_free_area(struct pcpu_chunk *chunk, int freeme, int *occ_pages_p)
{
	int oslot = pcpu_chunk_slot(chunk);
	int off = -1;
	int i, j, to_free = 0;
	int *p;

	freeme |= 1;	/* the entry of a used area */

	i = 0;
	j = chunk->map_used;
	while (i != j) {
		int k = (i + j) / 2;

		off = chunk->map[k];
		if (off < freeme)
			i = k + 1;
		else if (off > freeme)
			j = k;
		else
			i = j = k;
	}
	BUG_ON(off != freeme);

	if (i < chunk->first_free)
		chunk->first_free = i;

	p = chunk->map + i;
	*p = off &= ~1;
	chunk->free_size += (p[1] & ~1) - off;

	*occ_pages_p = pcpu_count_occupied_pages(chunk, i);

	if (!(p[1] & 1))
		to_free++;
	if (i > 0 && !(p[-1] & 1)) {
		to_free++;
		i--;
		p--;
	}
	if (to_free) {
		chunk->map_used -= to_free;
		memmove(p + 1, p + 1 + to_free, (chunk->map_used - i) * sizeof(chunk->map[0]));
	}

	chunk->contig_hint = max(chunk->map[i + 1] - chunk->map[i] - 1, chunk->contig_hint);
	pcpu_chunk_relocate(chunk, oslot);
}

/*
 * Under pcpu_lock: the map capacity a request needs before it may use the
 * chunk, or 0 when the map has room.  An atomic request that finds the
 * map getting full also queues it for enlargement in the background.
 */
int pcpu_need_to_extend(struct pcpu_chunk *chunk, bool is_atomic)
{
	int margin, new_alloc;

	if (is_atomic) {
		margin = PCPU_ATOMIC_MAP_MARGIN_MIN;
		if (chunk->map_alloc < chunk->map_used + PCPU_ATOMIC_MAP_MARGIN_LOW &&
		    list_empty(&chunk->map_extend_list)) {
			list_add_tail(&chunk->map_extend_list, &pcpu_map_extend_chunks);
			pcpu_schedule_balance_work();
		}
	} else {
		margin = PCPU_ATOMIC_MAP_MARGIN_HIGH;
	}

	if (chunk->map_alloc >= chunk->map_used + margin)
		return 0;

	new_alloc = PCPU_DFL_MAP_ALLOC;
	while (new_alloc < chunk->map_used + margin)
		new_alloc *= 2;
	return new_alloc;
}

/* Under pcpu_alloc_mutex: gives the chunk a map of new_alloc entries unless
 * it already has one at least that large. */
int pcpu_extend_area_map(struct pcpu_chunk *chunk, int new_alloc)
{
	int *old = nullptr, *new_;
	size_t new_size = new_alloc * sizeof(new_[0]);
	unsigned long flags;

	new_ = (int *)pcpu_mem_zalloc(new_size);
	if (!new_)
		return -ENOMEM;

	spin_lock_irqsave(&pcpu_lock, flags);
	if (new_alloc > chunk->map_alloc) {
		old = chunk->map;
		memcpy(new_, old, chunk->map_alloc * sizeof(chunk->map[0]));
		chunk->map_alloc = new_alloc;
		chunk->map = new_;
		new_ = nullptr;
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);

	pcpu_mem_free(old);
	pcpu_mem_free(new_);
	return 0;
}

/* ------------------------------------------------------- chunk records */

/* A wholly free chunk record without memory behind it. */
struct pcpu_chunk *pcpu_alloc_chunk(void)
{
	struct pcpu_chunk *chunk = (struct pcpu_chunk *)pcpu_mem_zalloc(pcpu_chunk_struct_size);

	if (!chunk)
		return nullptr;
	chunk->map = (int *)pcpu_mem_zalloc(PCPU_DFL_MAP_ALLOC * sizeof(chunk->map[0]));
	if (!chunk->map) {
		pcpu_mem_free(chunk);
		return nullptr;
	}
	chunk->map_alloc = PCPU_DFL_MAP_ALLOC;
	chunk->map[0] = 0;
	chunk->map[1] = pcpu_unit_size | 1;
	chunk->map_used = 1;

	INIT_LIST_HEAD(&chunk->list);
	INIT_LIST_HEAD(&chunk->map_extend_list);
	chunk->free_size = pcpu_unit_size;
	chunk->contig_hint = pcpu_unit_size;
	return chunk;
}

void pcpu_free_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	pcpu_mem_free(chunk->map);
	pcpu_mem_free(chunk);
}

/* Under pcpu_lock: pages [page_start, page_end), all free, became backed. */
void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_set(chunk->populated, page_start, nr);
	chunk->nr_populated += nr;
	pcpu_nr_empty_pop_pages += nr;
}

/* Under pcpu_lock: pages [page_start, page_end), all free, lost their
 * backing. */
void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_clear(chunk->populated, page_start, nr);
	chunk->nr_populated -= nr;
	pcpu_nr_empty_pop_pages -= nr;
}

/* Under pcpu_lock: the chunk an address of some chunk's unit 0 lies in. */
static struct pcpu_chunk *pcpu_chunk_addr_search(unsigned long addr)
{
	unsigned long first_start = (unsigned long)pcpu_first_chunk->base_addr;

	if (addr >= first_start && addr < first_start + pcpu_unit_size) {
		if (addr < first_start + pcpu_reserved_chunk_limit)
			return pcpu_reserved_chunk;
		return pcpu_first_chunk;
	}
	/* Unit 0 may be unused and unmapped: any possible CPU's unit holds
	 * the same page of the same chunk. */
	return pcpu_addr_to_chunk(addr + pcpu_unit_offsets[raw_smp_processor_id()]);
}

/* --------------------------------------------------------- allocation */

static unsigned long pcpu_ptr_to_addr(void *ptr)
{
	return (unsigned long)ptr + (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start;
}

static void *pcpu_addr_to_ptr(unsigned long addr)
{
	return (void *)(addr - (unsigned long)pcpu_base_addr + (unsigned long)__per_cpu_start);
}

/* Failed sleeping requests still to be reported. */
int pcpu_alloc_warn_limit = PCPU_WARN_LIMIT;

/* Takes or releases pcpu_alloc_mutex on some paths only: not checked. */
static void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp)
	__no_thread_safety_analysis
{
	bool is_atomic = (gfp & GFP_KERNEL) != GFP_KERNEL;
	struct pcpu_chunk *chunk;
	const char *err;
	int occ_pages = 0;
	int slot, off, new_alloc, cpu;
	unsigned long flags;

	if (align < 2)
		align = 2;
	size = ALIGN(size, (size_t)2);

	if (!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE) {
		WARN(true, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}

	if (!is_atomic)
		mutex_lock(&pcpu_alloc_mutex);

	spin_lock_irqsave(&pcpu_lock, flags);

	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;

		if ((int)size > chunk->contig_hint) {
			err = "alloc from reserved chunk failed";
			goto fail_unlock;
		}
		while ((new_alloc = pcpu_need_to_extend(chunk, is_atomic))) {
			spin_unlock_irqrestore(&pcpu_lock, flags);
			if (is_atomic || pcpu_extend_area_map(chunk, new_alloc) < 0) {
				err = "failed to extend area map of reserved chunk";
				goto fail;
			}
			spin_lock_irqsave(&pcpu_lock, flags);
		}
		off = pcpu_alloc_area(chunk, (int)size, (int)align, is_atomic, &occ_pages);
		if (off >= 0)
			goto area_found;
		err = "alloc from reserved chunk failed";
		goto fail_unlock;
	}

restart:
	for (slot = pcpu_size_to_slot((int)size); slot < pcpu_nr_slots; slot++) {
		list_for_each_entry(chunk, &pcpu_slot[slot], list) {
			if ((int)size > chunk->contig_hint)
				continue;

			new_alloc = pcpu_need_to_extend(chunk, is_atomic);
			if (new_alloc) {
				if (is_atomic)
					continue;
				spin_unlock_irqrestore(&pcpu_lock, flags);
				if (pcpu_extend_area_map(chunk, new_alloc) < 0) {
					err = "failed to extend area map";
					goto fail;
				}
				spin_lock_irqsave(&pcpu_lock, flags);
				/* The slot lists may have changed meanwhile. */
				goto restart;
			}

			off = pcpu_alloc_area(chunk, (int)size, (int)align, is_atomic, &occ_pages);
			if (off >= 0)
				goto area_found;
		}
	}

	spin_unlock_irqrestore(&pcpu_lock, flags);

	/* No space anywhere: a sleeping request makes a new chunk, unless a
	 * wholly free one appeared meanwhile. */
	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail;
	}
	if (list_empty(&pcpu_slot[pcpu_nr_slots - 1])) {
		chunk = pcpu_create_chunk();
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail;
		}
		spin_lock_irqsave(&pcpu_lock, flags);
		pcpu_chunk_relocate(chunk, -1);
	} else {
		spin_lock_irqsave(&pcpu_lock, flags);
	}
	goto restart;

area_found:
	spin_unlock_irqrestore(&pcpu_lock, flags);

	/* A sleeping request backs every page its object touches. */
	if (!is_atomic) {
		int page_start = off / (int)PAGE_SIZE;
		int page_end = DIV_ROUND_UP(off + (int)size, (int)PAGE_SIZE);
		int rs, re;

		pcpu_for_each_unpop_region(chunk, rs, re, page_start, page_end) {
			WARN_ON(chunk->immutable);

			int ret = pcpu_populate_chunk(chunk, rs, re);

			spin_lock_irqsave(&pcpu_lock, flags);
			if (ret) {
				pcpu_free_area(chunk, off, &occ_pages);
				err = "failed to populate";
				goto fail_unlock;
			}
			pcpu_chunk_populated(chunk, rs, re);
			spin_unlock_irqrestore(&pcpu_lock, flags);
		}
		mutex_unlock(&pcpu_alloc_mutex);
	}

	spin_lock_irqsave(&pcpu_lock, flags);
	if (chunk != pcpu_reserved_chunk)
		pcpu_nr_empty_pop_pages -= occ_pages;
	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();
	spin_unlock_irqrestore(&pcpu_lock, flags);

	for_each_possible_cpu(cpu)
		memset((void *)(pcpu_chunk_addr(chunk, cpu, 0) + off), 0, size);

	return pcpu_addr_to_ptr((unsigned long)chunk->base_addr + off);

fail_unlock:
	spin_unlock_irqrestore(&pcpu_lock, flags);
fail:
	if (!is_atomic && pcpu_alloc_warn_limit) {
		pr_warn("allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align,
			is_atomic, err);
		dump_stack();
		if (!--pcpu_alloc_warn_limit)
			pr_info("limit reached, disable warning\n");
	}
	if (is_atomic) {
		/* The background work populates its maximum next time. */
		spin_lock_irqsave(&pcpu_lock, flags);
		pcpu_atomic_alloc_failed = true;
		pcpu_schedule_balance_work();
		spin_unlock_irqrestore(&pcpu_lock, flags);
	} else {
		mutex_unlock(&pcpu_alloc_mutex);
	}
	return nullptr;
}

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc(size, align, false, gfp);
}
EXPORT_SYMBOL_GPL(__alloc_percpu_gfp);

void *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, false, GFP_KERNEL);
}
EXPORT_SYMBOL_GPL(__alloc_percpu);

void *__alloc_reserved_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, true, GFP_KERNEL);
}

void free_percpu(void *ptr)
{
	struct pcpu_chunk *chunk, *pos;
	unsigned long addr, flags;
	int off, occ_pages;

	if (!ptr)
		return;

	addr = pcpu_ptr_to_addr(ptr);

	spin_lock_irqsave(&pcpu_lock, flags);

	chunk = pcpu_chunk_addr_search(addr);
	off = (int)(addr - (unsigned long)chunk->base_addr);

	pcpu_free_area(chunk, off, &occ_pages);
	if (chunk != pcpu_reserved_chunk)
		pcpu_nr_empty_pop_pages += occ_pages;

	/* More than one wholly free chunk: let the background work reap. */
	if (chunk->free_size == pcpu_unit_size) {
		list_for_each_entry(pos, &pcpu_slot[pcpu_nr_slots - 1], list) {
			if (pos != chunk) {
				pcpu_schedule_balance_work();
				break;
			}
		}
	}

	spin_unlock_irqrestore(&pcpu_lock, flags);
}
EXPORT_SYMBOL_GPL(free_percpu);

/* --------------------------------------------------- background work */

/* Runs in process context; the lock saves the interrupt state rather than
 * enabling interrupts, so that start-up may also call it directly. */
void pcpu_balance_workfn(struct work_struct *work)
{
	LIST_HEAD(to_free);
	struct list_head *free_head = &pcpu_slot[pcpu_nr_slots - 1];
	struct pcpu_chunk *chunk, *next;
	int slot, nr_to_pop, rs, re;
	unsigned long flags;

	mutex_lock(&pcpu_alloc_mutex);

	/* Keep one wholly free chunk; release the others. */
	spin_lock_irqsave(&pcpu_lock, flags);
	list_for_each_entry_safe(chunk, next, free_head, list) {
		WARN_ON(chunk->immutable);
		if (chunk == list_first_entry(free_head, struct pcpu_chunk, list))
			continue;
		list_del_init(&chunk->map_extend_list);
		list_move(&chunk->list, &to_free);
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);

	list_for_each_entry_safe(chunk, next, &to_free, list) {
		pcpu_for_each_pop_region(chunk, rs, re, 0, pcpu_unit_pages) {
			pcpu_depopulate_chunk(chunk, rs, re);
			spin_lock_irqsave(&pcpu_lock, flags);
			pcpu_chunk_depopulated(chunk, rs, re);
			spin_unlock_irqrestore(&pcpu_lock, flags);
		}
		pcpu_destroy_chunk(chunk);
	}

	/* Enlarge the maps that atomic requests found nearly full. */
	do {
		int new_alloc = 0;

		spin_lock_irqsave(&pcpu_lock, flags);
		chunk = nullptr;
		if (!list_empty(&pcpu_map_extend_chunks)) {
			chunk = list_first_entry(&pcpu_map_extend_chunks, struct pcpu_chunk,
						 map_extend_list);
			list_del_init(&chunk->map_extend_list);
			new_alloc = pcpu_need_to_extend(chunk, false);
		}
		spin_unlock_irqrestore(&pcpu_lock, flags);

		if (new_alloc)
			(void)pcpu_extend_area_map(chunk, new_alloc);
	} while (chunk);

	/*
	 * Keep populated free pages ready for atomic requests: refill up to
	 * the high mark, or by the high mark after an atomic request failed.
	 */
retry_pop:
	spin_lock_irqsave(&pcpu_lock, flags);
	if (pcpu_atomic_alloc_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		pcpu_atomic_alloc_failed = false;
	} else {
		nr_to_pop = clamp(PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages, 0,
				  PCPU_EMPTY_POP_PAGES_HIGH);
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);

	for (slot = pcpu_size_to_slot(PAGE_SIZE); slot < pcpu_nr_slots && nr_to_pop; slot++) {
		int nr_unpop = 0;

		spin_lock_irqsave(&pcpu_lock, flags);
		list_for_each_entry(chunk, &pcpu_slot[slot], list) {
			nr_unpop = pcpu_unit_pages - chunk->nr_populated;
			if (nr_unpop)
				break;
		}
		spin_unlock_irqrestore(&pcpu_lock, flags);

		if (!nr_unpop)
			continue;

		/* The chunk stays while pcpu_alloc_mutex is held. */
		pcpu_for_each_unpop_region(chunk, rs, re, 0, pcpu_unit_pages) {
			int nr = min(re - rs, nr_to_pop);

			if (!pcpu_populate_chunk(chunk, rs, rs + nr)) {
				nr_to_pop -= nr;
				spin_lock_irqsave(&pcpu_lock, flags);
				pcpu_chunk_populated(chunk, rs, rs + nr);
				spin_unlock_irqrestore(&pcpu_lock, flags);
			} else {
				nr_to_pop = 0;
			}
			if (!nr_to_pop)
				break;
		}
	}

	if (nr_to_pop) {
		/* Every chunk is populated: make another and go on. */
		chunk = pcpu_create_chunk();
		if (chunk) {
			spin_lock_irqsave(&pcpu_lock, flags);
			pcpu_chunk_relocate(chunk, -1);
			spin_unlock_irqrestore(&pcpu_lock, flags);
			goto retry_pop;
		}
	}

	mutex_unlock(&pcpu_alloc_mutex);
}

/* --------------------------------------------------- address queries */

bool is_kernel_percpu_address(unsigned long addr)
{
	const size_t static_size = __per_cpu_end - __per_cpu_start;
	int cpu;

	for_each_possible_cpu(cpu) {
		unsigned long start = (unsigned long)__per_cpu_start + __per_cpu_offset[cpu];

		if (addr >= start && addr < start + static_size)
			return true;
	}
	return false;
}

/* ------------------------------------------------ the first chunk's layout */

static int pcpu_roundup(int x, int y)
{
	return DIV_ROUND_UP(x, y) * y;
}

struct pcpu_alloc_info *__init pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	struct pcpu_alloc_info *ai;
	size_t base_size, ai_size;
	char *ptr;

	base_size = ALIGN(sizeof(*ai) + nr_groups * sizeof(ai->groups[0]),
			  __alignof__(ai->groups[0].cpu_map[0]));
	ai_size = base_size + nr_units * sizeof(ai->groups[0].cpu_map[0]);

	ptr = (char *)pcpu_boot_alloc_nopanic(PAGE_ALIGN(ai_size));
	if (!ptr)
		return nullptr;
	ai = (struct pcpu_alloc_info *)ptr;
	ai->groups[0].cpu_map = (unsigned int *)(ptr + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = PCPU_UNIT_UNUSED;

	ai->nr_groups = nr_groups;
	ai->__ai_size = PAGE_ALIGN(ai_size);
	return ai;
}

void __init pcpu_free_alloc_info(struct pcpu_alloc_info *ai)
{
	pcpu_boot_free(ai, ai->__ai_size);
}

/*
 * Prints the layout: the sizes, then every allocation of every group as
 * "[group] cpu cpu ...", with the empty marker for units no CPU uses.
 */
void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai)
{
	int group_width = 1, cpu_width = 1, width;
	char empty_str[] = "--------";
	int alloc = 0, alloc_end = 0;
	int group, v, upa, apl;

	v = ai->nr_groups;
	while (v /= 10)
		group_width++;
	v = num_possible_cpus();
	while (v /= 10)
		cpu_width++;
	empty_str[min_t(int, cpu_width, sizeof(empty_str) - 1)] = '\0';

	/* A broken layout is dumped too, one unit per allocation. */
	upa = ai->unit_size ? (int)(ai->alloc_size / ai->unit_size) : 0;
	if (upa <= 0)
		upa = 1;
	width = upa * (cpu_width + 1) + group_width + 3;
	apl = 1 << (fls(max(60 / width, 1)) - 1);

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size,
	       ai->reserved_size, ai->dyn_size, ai->unit_size,
	       ai->atom_size ? ai->alloc_size / ai->atom_size : 0, ai->atom_size);

	for (group = 0; group < ai->nr_groups; group++) {
		const struct pcpu_group_info *gi = &ai->groups[group];
		int unit = 0, unit_end = 0;

		BUG_ON(gi->nr_units % upa);
		for (alloc_end += gi->nr_units / upa; alloc < alloc_end; alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", lvl);
			}
			pr_cont("[%0*d] ", group_width, group);

			for (unit_end += upa; unit < unit_end; unit++) {
				if (gi->cpu_map[unit] != PCPU_UNIT_UNUSED)
					pr_cont("%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty_str);
			}
		}
	}
	pr_cont("\n");
}

/*
 * Lays out the first chunk: one unit per possible CPU, big enough for the
 * static section, the reserved area and at least 12 KiB of dynamic space,
 * units grouped by NUMA distance and packed into atom-sized allocations
 * so that little of them is wasted.
 */
struct pcpu_alloc_info *__init pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size,
						     size_t atom_size,
						     pcpu_fc_cpu_distance_fn_t cpu_distance_fn)
{
	static int group_map[NR_CPUS] __initdata;
	static int group_cnt[NR_CPUS] __initdata;
	const size_t static_size = __per_cpu_end - __per_cpu_start;
	int nr_groups = 1, nr_units = 0;
	size_t size_sum, min_unit_size, alloc_size;
	int upa, max_upa, best_upa = 1;
	int last_allocs, group, unit;
	int cpu, tcpu;
	struct pcpu_alloc_info *ai;
	unsigned int *cpu_map;

	/* Called again by the page form after the embedded one failed. */
	memset(group_map, 0, sizeof(group_map));
	memset(group_cnt, 0, sizeof(group_cnt));

	size_sum = PAGE_ALIGN(static_size + reserved_size +
			      max_t(size_t, dyn_size, PERCPU_DYNAMIC_EARLY_SIZE));
	dyn_size = size_sum - static_size - reserved_size;

	/* The smallest atom multiple that splits into page-aligned units of
	 * at least min_unit_size. */
	min_unit_size = max_t(size_t, size_sum, PCPU_MIN_UNIT_SIZE);
	alloc_size = DIV_ROUND_UP(min_unit_size, atom_size) * atom_size;
	upa = alloc_size / min_unit_size;
	while (alloc_size % upa || (alloc_size / upa) % PAGE_SIZE)
		upa--;
	max_upa = upa;

	/* A CPU joins the first group where no earlier member is remote. */
	for_each_possible_cpu(cpu) {
		group = 0;
	next_group:
		for_each_possible_cpu(tcpu) {
			if (cpu == tcpu)
				break;
			if (group_map[tcpu] == group && cpu_distance_fn &&
			    (cpu_distance_fn(cpu, tcpu) > PCPU_LOCAL_DISTANCE ||
			     cpu_distance_fn(tcpu, cpu) > PCPU_LOCAL_DISTANCE)) {
				group++;
				nr_groups = max(nr_groups, group + 1);
				goto next_group;
			}
		}
		group_map[cpu] = group;
		group_cnt[group]++;
	}

	/*
	 * Units per allocation: as many as possible while no more than a
	 * third of the units go unused, and without needing more
	 * allocations than a larger choice.  upa 1 always qualifies.
	 */
	last_allocs = INT_MAX;
	for (upa = max_upa; upa; upa--) {
		int allocs = 0, wasted = 0;

		if (alloc_size % upa || (alloc_size / upa) % PAGE_SIZE)
			continue;
		for (group = 0; group < nr_groups; group++) {
			int this_allocs = DIV_ROUND_UP(group_cnt[group], upa);

			allocs += this_allocs;
			wasted += this_allocs * upa - group_cnt[group];
		}
		if (wasted > (int)num_possible_cpus() / 3)
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	upa = best_upa;

	for (group = 0; group < nr_groups; group++)
		nr_units += pcpu_roundup(group_cnt[group], upa);

	ai = pcpu_alloc_alloc_info(nr_groups, nr_units);
	if (!ai)
		return (struct pcpu_alloc_info *)ERR_PTR(-ENOMEM);
	cpu_map = ai->groups[0].cpu_map;
	for (group = 0; group < nr_groups; group++) {
		ai->groups[group].cpu_map = cpu_map;
		cpu_map += pcpu_roundup(group_cnt[group], upa);
	}

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	for (group = 0, unit = 0; group < nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];

		/* As if the groups lay back to back; the caller places them. */
		gi->base_offset = unit * ai->unit_size;
		for_each_possible_cpu(cpu)
			if (group_map[cpu] == group)
				gi->cpu_map[gi->nr_units++] = cpu;
		gi->nr_units = pcpu_roundup(gi->nr_units, upa);
		unit += gi->nr_units;
	}
	BUG_ON(unit != nr_units);

	return ai;
}

/* ------------------------------------------------------ the first chunk */

static __noreturn void pcpu_setup_failed(const struct pcpu_alloc_info *ai, const char *what)
{
	pr_emerg("failed to initialize, %s\n", what);
	pr_emerg("cpu_possible_mask=%*pb\n", nr_cpumask_bits, cpumask_bits(cpu_possible_mask));
	pcpu_dump_alloc_info(KERN_EMERG, ai);
	BUG();
}

#define PCPU_SETUP_BUG_ON(cond)                                            \
	do {                                                               \
		if (unlikely(cond))                                        \
			pcpu_setup_failed(ai, #cond);                      \
	} while (0)

/*
 * Publishes the geometry of a checked layout and builds the first chunk
 * at base_addr: a chunk for the static section with the reserved area
 * (or with the dynamic area when nothing is reserved) and, with a reserved
 * area, a second chunk record over the same memory for the dynamic area.
 */
int __init pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr)
{
	static int smap[PCPU_BOOT_MAP_ALLOC] __initdata;
	static int dmap[PCPU_BOOT_MAP_ALLOC] __initdata;
	size_t dyn_size = ai->dyn_size;
	size_t size_sum = ai->static_size + ai->reserved_size + dyn_size;
	struct pcpu_chunk *schunk, *dchunk = nullptr;
	unsigned long *group_offsets;
	size_t *group_sizes;
	unsigned long *unit_off;
	unsigned int cpu;
	int *unit_map;
	int group, unit, i;

	PCPU_SETUP_BUG_ON(ai->nr_groups <= 0);
	PCPU_SETUP_BUG_ON(!ai->static_size);
	PCPU_SETUP_BUG_ON(offset_in_page(__per_cpu_start));
	PCPU_SETUP_BUG_ON(!base_addr);
	PCPU_SETUP_BUG_ON(offset_in_page(base_addr));
	PCPU_SETUP_BUG_ON(ai->unit_size < size_sum);
	PCPU_SETUP_BUG_ON(offset_in_page(ai->unit_size));
	PCPU_SETUP_BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	PCPU_SETUP_BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);

	group_offsets = (unsigned long *)memblock_virt_alloc(ai->nr_groups * sizeof(group_offsets[0]), 0);
	group_sizes = (size_t *)memblock_virt_alloc(ai->nr_groups * sizeof(group_sizes[0]), 0);
	unit_map = (int *)memblock_virt_alloc(nr_cpu_ids * sizeof(unit_map[0]), 0);
	unit_off = (unsigned long *)memblock_virt_alloc(nr_cpu_ids * sizeof(unit_off[0]), 0);

	for (cpu = 0; cpu < (unsigned int)nr_cpu_ids; cpu++)
		unit_map[cpu] = UINT_MAX;

	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	for (group = 0, unit = 0; group < ai->nr_groups; group++, unit += i) {
		const struct pcpu_group_info *gi = &ai->groups[group];

		group_offsets[group] = gi->base_offset;
		group_sizes[group] = gi->nr_units * ai->unit_size;

		for (i = 0; i < gi->nr_units; i++) {
			cpu = gi->cpu_map[i];
			if (cpu == PCPU_UNIT_UNUSED)
				continue;

			PCPU_SETUP_BUG_ON(cpu >= (unsigned int)nr_cpu_ids);
			PCPU_SETUP_BUG_ON(!cpu_possible(cpu));
			PCPU_SETUP_BUG_ON(unit_map[cpu] != (int)UINT_MAX);

			unit_map[cpu] = unit + i;
			unit_off[cpu] = gi->base_offset + i * ai->unit_size;

			if (pcpu_low_unit_cpu == NR_CPUS ||
			    unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS ||
			    unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
	}
	pcpu_nr_units = unit;

	int pcpu;

	for_each_possible_cpu(pcpu)
		PCPU_SETUP_BUG_ON(unit_map[pcpu] == (int)UINT_MAX);

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = unit_map;
	pcpu_unit_offsets = unit_off;

	pcpu_unit_pages = ai->unit_size >> PAGE_SHIFT;
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = ai->atom_size;
	pcpu_chunk_struct_size = sizeof(struct pcpu_chunk) +
				 BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	/* The last slot holds the wholly free chunks. */
	pcpu_nr_slots = __pcpu_size_to_slot(pcpu_unit_size) + 2;
	pcpu_slot = (struct list_head *)memblock_virt_alloc(pcpu_nr_slots * sizeof(pcpu_slot[0]), 0);
	for (i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_slot[i]);

	schunk = (struct pcpu_chunk *)memblock_virt_alloc(pcpu_chunk_struct_size, 0);
	INIT_LIST_HEAD(&schunk->list);
	INIT_LIST_HEAD(&schunk->map_extend_list);
	schunk->base_addr = base_addr;
	schunk->map = smap;
	schunk->map_alloc = ARRAY_SIZE(smap);
	schunk->immutable = true;
	bitmap_fill(schunk->populated, pcpu_unit_pages);
	schunk->nr_populated = pcpu_unit_pages;

	if (ai->reserved_size) {
		schunk->free_size = ai->reserved_size;
		pcpu_reserved_chunk = schunk;
		pcpu_reserved_chunk_limit = ai->static_size + ai->reserved_size;
	} else {
		schunk->free_size = dyn_size;
		dyn_size = 0;	/* the static chunk covers it */
	}
	schunk->contig_hint = schunk->free_size;

	schunk->map[0] = 1;
	schunk->map[1] = ai->static_size;
	schunk->map_used = 1;
	if (schunk->free_size)
		schunk->map[++schunk->map_used] = ai->static_size + schunk->free_size;
	schunk->map[schunk->map_used] |= 1;

	if (dyn_size) {
		dchunk = (struct pcpu_chunk *)memblock_virt_alloc(pcpu_chunk_struct_size, 0);
		INIT_LIST_HEAD(&dchunk->list);
		INIT_LIST_HEAD(&dchunk->map_extend_list);
		dchunk->base_addr = base_addr;
		dchunk->map = dmap;
		dchunk->map_alloc = ARRAY_SIZE(dmap);
		dchunk->immutable = true;
		bitmap_fill(dchunk->populated, pcpu_unit_pages);
		dchunk->nr_populated = pcpu_unit_pages;

		dchunk->contig_hint = dchunk->free_size = dyn_size;
		dchunk->map[0] = 1;
		dchunk->map[1] = pcpu_reserved_chunk_limit;
		dchunk->map[2] = (pcpu_reserved_chunk_limit + dchunk->free_size) | 1;
		dchunk->map_used = 2;
	}

	pcpu_first_chunk = dchunk ? dchunk : schunk;
	pcpu_nr_empty_pop_pages += pcpu_count_occupied_pages(pcpu_first_chunk, 1);
	pcpu_chunk_relocate(pcpu_first_chunk, -1);

	pcpu_base_addr = base_addr;
	return 0;
}

#undef PCPU_SETUP_BUG_ON

/*
 * Builds the first chunk in boot memory: each group of near CPUs in one
 * block from alloc_fn, each unit starting with a copy of the static
 * section; what the units do not need goes back to free_fn.
 */
int __init pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
				  pcpu_fc_cpu_distance_fn_t cpu_distance_fn,
				  pcpu_fc_alloc_fn_t alloc_fn, pcpu_fc_free_fn_t free_fn)
{
	unsigned long base = ULONG_MAX;
	void **areas = nullptr;
	struct pcpu_alloc_info *ai;
	size_t size_sum, areas_size = 0;
	unsigned long max_distance;
	int group, i, highest_group, rc;

	ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size, cpu_distance_fn);
	if (IS_ERR(ai))
		return PTR_ERR(ai);

	size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	areas_size = PAGE_ALIGN(ai->nr_groups * sizeof(void *));

	areas = (void **)pcpu_boot_alloc_nopanic(areas_size);
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	highest_group = 0;
	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		unsigned int cpu = PCPU_UNIT_UNUSED;
		void *ptr;

		for (i = 0; i < gi->nr_units && cpu == PCPU_UNIT_UNUSED; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == PCPU_UNIT_UNUSED);

		ptr = alloc_fn(cpu, gi->nr_units * ai->unit_size, atom_size);
		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;

		base = min(base, (unsigned long)ptr);
		if ((unsigned long)ptr > (unsigned long)areas[highest_group])
			highest_group = group;
	}
	max_distance = (unsigned long)areas[highest_group] - base;
	max_distance += ai->unit_size * ai->groups[highest_group].nr_units;

	/* Dynamic chunks repeat these distances in the vmalloc window. */
	if (max_distance > PCPU_VMALLOC_TOTAL / 4 * 3) {
		pr_warn("max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance,
			PCPU_VMALLOC_TOTAL);
		rc = -EINVAL;
		goto out_free_areas;
	}

	/* Only once every group is allocated: a freed tail could otherwise
	 * come back as another group's block. */
	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		char *ptr = (char *)areas[group];

		for (i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == PCPU_UNIT_UNUSED) {
				free_fn(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_load, ai->static_size);
			free_fn(ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	for (group = 0; group < ai->nr_groups; group++)
		ai->groups[group].base_offset = (unsigned long)areas[group] - base;

	pr_info("Embedded %zu pages/cpu @%p s%zu r%zu d%zu u%zu\n", size_sum >> PAGE_SHIFT,
		(void *)base, ai->static_size, ai->reserved_size, ai->dyn_size, ai->unit_size);

	rc = pcpu_setup_first_chunk(ai, (void *)base);
	goto out_free;

out_free_areas:
	for (group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			free_fn(areas[group], ai->groups[group].nr_units * ai->unit_size);
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		pcpu_boot_free(areas, areas_size);
	return rc;
}

/* Moves the first chunk's maps out of start-up memory once the slab
 * allocator works. */
void __init percpu_init_late(void)
{
	struct pcpu_chunk *target_chunks[] = { pcpu_first_chunk, pcpu_reserved_chunk, nullptr };
	struct pcpu_chunk *chunk;
	unsigned long flags;
	const size_t size = PCPU_BOOT_MAP_ALLOC * sizeof(int);

	static_assert(PCPU_BOOT_MAP_ALLOC * sizeof(int) <= PAGE_SIZE);

	for (int i = 0; (chunk = target_chunks[i]); i++) {
		int *map = (int *)pcpu_mem_zalloc(size);

		BUG_ON(!map);
		spin_lock_irqsave(&pcpu_lock, flags);
		memcpy(map, chunk->map, size);
		chunk->map = map;
		spin_unlock_irqrestore(&pcpu_lock, flags);
	}
}

/* Background work may be queued once workqueues can take it. */
static int __init percpu_enable_async(void)
{
	pcpu_async_enabled = true;
	return 0;
}
subsys_initcall(percpu_enable_async);

static int __init percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "embed"))
		pcpu_chosen_fc = PCPU_FC_EMBED;
	else if (!strcmp(str, "page"))
		pcpu_chosen_fc = PCPU_FC_PAGE;
	else
		pr_warn("unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);

KOVRA_END_DECLS
