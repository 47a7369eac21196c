/* Boot-time memory blocks: not built yet.  This stand-in keeps the usable
 * and the reserved ranges in two fixed tables (sorted, disjoint, merged
 * when they touch) and allocates top-down from what is usable and not
 * reserved.  The tables cannot grow: running out of room stops the boot
 * rather than losing a range.  Also the page allocator's DMA-zone reserve
 * count, which memblock's caller hands over, and whether the general
 * allocator is up yet. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/memblock.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/page.h>

#define MEMBLOCK_STANDIN_REGIONS 256
#define PHYS_ADDR_MAX (~(phys_addr_t)0)

KOVRA_BEGIN_DECLS

static struct memblock_region memory_regions[MEMBLOCK_STANDIN_REGIONS];
static struct memblock_region reserved_regions[MEMBLOCK_STANDIN_REGIONS];

struct memblock memblock = {
	false,
	MEMBLOCK_ALLOC_ANYWHERE,
	{ 0, MEMBLOCK_STANDIN_REGIONS, 0, memory_regions, "memory" },
	{ 0, MEMBLOCK_STANDIN_REGIONS, 0, reserved_regions, "reserved" },
};

int memblock_debug;
unsigned long dma_reserve;

static phys_addr_t region_end(const struct memblock_region *r)
{
	return r->base + r->size;
}

/* [base, base + size) clipped at the top of the address space. */
static phys_addr_t clipped_end(phys_addr_t base, phys_addr_t size)
{
	return size > PHYS_ADDR_MAX - base ? PHYS_ADDR_MAX : base + size;
}

static void recount(struct memblock_type *t)
{
	t->total_size = 0;
	for (unsigned long i = 0; i < t->cnt; i++)
		t->total_size += t->regions[i].size;
}

static void table_full(struct memblock_type *t, phys_addr_t base, phys_addr_t end)
{
	panic("memblock: no room in %s for [%#llx-%#llx]\n", t->name,
	      (unsigned long long)base, (unsigned long long)(end - 1));
}

static void type_add(struct memblock_type *t, phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = clipped_end(base, size);
	unsigned long i = 0, j;

	if (end <= base)
		return;

	/* Regions that overlap or touch [base, end) become one. */
	while (i < t->cnt && region_end(&t->regions[i]) < base)
		i++;
	for (j = i; j < t->cnt && t->regions[j].base <= end; j++) {
		base = min(base, t->regions[j].base);
		end = max(end, region_end(&t->regions[j]));
	}

	if (i == j) {
		if (t->cnt >= t->max)
			table_full(t, base, end);
		memmove(&t->regions[i + 1], &t->regions[i], (t->cnt - i) * sizeof(*t->regions));
		t->cnt++;
	} else if (j - i > 1) {
		memmove(&t->regions[i + 1], &t->regions[j], (t->cnt - j) * sizeof(*t->regions));
		t->cnt -= j - i - 1;
	}
	t->regions[i].base = base;
	t->regions[i].size = end - base;
	t->regions[i].flags = MEMBLOCK_NONE;
	recount(t);
}

static void type_remove(struct memblock_type *t, phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = clipped_end(base, size);
	unsigned long i = 0;

	while (i < t->cnt) {
		struct memblock_region *r = &t->regions[i];
		phys_addr_t rs = r->base, re = region_end(r);

		if (re <= base || rs >= end) {
			i++;
			continue;
		}
		if (rs < base && re > end) {
			/* A hole in the middle: two pieces. */
			if (t->cnt >= t->max)
				table_full(t, end, re);
			memmove(&t->regions[i + 2], &t->regions[i + 1],
				(t->cnt - i - 1) * sizeof(*t->regions));
			t->cnt++;
			r->size = base - rs;
			t->regions[i + 1].base = end;
			t->regions[i + 1].size = re - end;
			t->regions[i + 1].flags = MEMBLOCK_NONE;
			break;
		}
		if (rs < base) {
			r->size = base - rs;
			i++;
		} else if (re > end) {
			r->base = end;
			r->size = re - end;
			i++;
		} else {
			memmove(&t->regions[i], &t->regions[i + 1],
				(t->cnt - i - 1) * sizeof(*t->regions));
			t->cnt--;
		}
	}
	recount(t);
}

static void debug_range(const char *what, phys_addr_t base, phys_addr_t size)
{
	if (memblock_debug)
		printk(KERN_INFO "%s: [%#018llx-%#018llx]\n", what, (unsigned long long)base,
		       (unsigned long long)(clipped_end(base, size) - 1));
}

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	debug_range("memblock_add", base, size);
	type_add(&memblock.memory, base, size);
	return 0;
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	debug_range("memblock_remove", base, size);
	type_remove(&memblock.memory, base, size);
	return 0;
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	debug_range("memblock_reserve", base, size);
	type_add(&memblock.reserved, base, size);
	return 0;
}

int memblock_free(phys_addr_t base, phys_addr_t size)
{
	debug_range("memblock_free", base, size);
	type_remove(&memblock.reserved, base, size);
	return 0;
}

/* The tables are fixed: there is nothing to allow. */
void memblock_allow_resize(void) {}

void memblock_trim_memory(phys_addr_t align)
{
	struct memblock_type *t = &memblock.memory;
	unsigned long i = 0;

	while (i < t->cnt) {
		struct memblock_region *r = &t->regions[i];
		phys_addr_t start = round_up(r->base, align);
		phys_addr_t end = round_down(region_end(r), align);

		if (start < end && start >= r->base) {
			r->base = start;
			r->size = end - start;
			i++;
		} else {
			memmove(&t->regions[i], &t->regions[i + 1],
				(t->cnt - i - 1) * sizeof(*t->regions));
			t->cnt--;
		}
	}
	recount(t);
}

void memblock_set_current_limit(phys_addr_t limit)
{
	memblock.current_limit = limit;
}

/* The highest aligned block of `size` bytes in [start, end) that is usable
 * and not reserved; 0 when there is none (address 0 is never handed out). */
phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				   phys_addr_t align)
{
	struct memblock_type *m = &memblock.memory, *rsv = &memblock.reserved;

	if (end == MEMBLOCK_ALLOC_ACCESSIBLE)
		end = memblock.current_limit;
	if (!align)
		align = 64;
	start = max(start, (phys_addr_t)PAGE_SIZE);
	if (!size || end <= start)
		return 0;

	for (long i = (long)m->cnt - 1; i >= 0; i--) {
		phys_addr_t ms = m->regions[i].base, hi = region_end(&m->regions[i]);
		long j = (long)rsv->cnt - 1;

		/* Free pieces of this region, from the top down. */
		for (;;) {
			phys_addr_t lo, next_hi;

			while (j >= 0 && rsv->regions[j].base >= hi)
				j--;
			if (j >= 0) {
				lo = max(region_end(&rsv->regions[j]), ms);
				next_hi = rsv->regions[j].base;
			} else {
				lo = ms;
				next_hi = ms;
			}

			phys_addr_t top = min(hi, end), bottom = max(lo, start);
			if (top > bottom && top - bottom >= size) {
				phys_addr_t cand = round_down(top - size, align);

				if (cand >= bottom)
					return cand;
			}
			if (j < 0 || next_hi <= ms)
				break;
			hi = next_hi;
			j--;
		}
	}
	return 0;
}

phys_addr_t __memblock_alloc_base(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr)
{
	phys_addr_t found = memblock_find_in_range(0, max_addr, size, align);

	if (found)
		memblock_reserve(found, size);
	return found;
}

phys_addr_t memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	phys_addr_t found = __memblock_alloc_base(size, align, MEMBLOCK_ALLOC_ACCESSIBLE);

	if (!found)
		panic("ERROR: Failed to allocate 0x%llx bytes below 0x%llx.\n",
		      (unsigned long long)size, (unsigned long long)memblock.current_limit);
	return found;
}

/* Zeroed boot memory through the direct mapping; the boot stops when none
 * is left. */
void *memblock_virt_alloc(phys_addr_t size, phys_addr_t align)
{
	phys_addr_t found = __memblock_alloc_base(size ? size : 1, align ? align : 64,
						  MEMBLOCK_ALLOC_ACCESSIBLE);
	void *p;

	if (!found)
		panic("memblock: failed to allocate %#llx bytes below %#llx\n",
		      (unsigned long long)size, (unsigned long long)memblock.current_limit);
	p = __va(found);
	memset(p, 0, size);
	return p;
}

phys_addr_t memblock_phys_mem_size(void)
{
	return memblock.memory.total_size;
}

/* Usable bytes below limit_pfn, in whole pages. */
phys_addr_t memblock_mem_size(unsigned long limit_pfn)
{
	unsigned long pages = 0;

	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const struct memblock_region *r = &memblock.memory.regions[i];
		unsigned long start_pfn = PFN_UP(r->base);
		unsigned long end_pfn = min((unsigned long)PFN_DOWN(region_end(r)), limit_pfn);

		if (start_pfn < end_pfn)
			pages += end_pfn - start_pfn;
	}
	return (phys_addr_t)pages << PAGE_SHIFT;
}

static void dump_type(const struct memblock_type *t)
{
	printk(KERN_INFO " %s.cnt  = 0x%lx\n", t->name, t->cnt);
	for (unsigned long i = 0; i < t->cnt; i++)
		printk(KERN_INFO " %s[%#lx]\t[%#018llx-%#018llx], %#llx bytes\n", t->name, i,
		       (unsigned long long)t->regions[i].base,
		       (unsigned long long)(region_end(&t->regions[i]) - 1),
		       (unsigned long long)t->regions[i].size);
}

void __memblock_dump_all(void)
{
	printk(KERN_INFO "MEMBLOCK configuration:\n");
	printk(KERN_INFO " memory size = %#llx reserved size = %#llx\n",
	       (unsigned long long)memblock.memory.total_size,
	       (unsigned long long)memblock.reserved.total_size);
	dump_type(&memblock.memory);
	dump_type(&memblock.reserved);
}

/*
 * The ranges of type_a, minus those of type_b when it is given.  *idx
 * carries the position in type_a in its low half and in type_b's gaps in
 * its high half; it becomes all ones at the end.  One node: nid is
 * ignored and reported as 0.
 */
void __next_mem_range(u64 *idx, int nid, unsigned long flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start,
		      phys_addr_t *out_end, int *out_nid)
{
	unsigned long ia = *idx & 0xffffffff;
	unsigned long ib = *idx >> 32;

	for (; ia < type_a->cnt; ia++, ib = 0) {
		phys_addr_t m_start = type_a->regions[ia].base;
		phys_addr_t m_end = region_end(&type_a->regions[ia]);

		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			*idx = (u64)(ia + 1);
			return;
		}

		/* Gap ib lies between reserved region ib - 1 and region ib. */
		for (; ib <= type_b->cnt; ib++) {
			phys_addr_t g_start = ib ? region_end(&type_b->regions[ib - 1]) : 0;
			phys_addr_t g_end = ib < type_b->cnt ? type_b->regions[ib].base : PHYS_ADDR_MAX;

			if (g_start >= m_end)
				break;
			if (m_start < g_end && g_start < g_end) {
				if (out_start)
					*out_start = max(m_start, g_start);
				if (out_end)
					*out_end = min(m_end, g_end);
				if (out_nid)
					*out_nid = 0;
				/* The next piece is in this region's next gap,
				 * unless this gap reaches past the region. */
				if (m_end <= g_end)
					*idx = (u64)(ia + 1);
				else
					*idx = (u64)ia | ((u64)(ib + 1) << 32);
				return;
			}
		}
	}
	*idx = ~0ULL;
}

void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid)
{
	struct memblock_type *t = &memblock.memory;

	while (++*idx < (int)t->cnt) {
		const struct memblock_region *r = &t->regions[*idx];

		if (PFN_UP(r->base) >= PFN_DOWN(region_end(r)))
			continue;
		if (out_start_pfn)
			*out_start_pfn = PFN_UP(r->base);
		if (out_end_pfn)
			*out_end_pfn = PFN_DOWN(region_end(r));
		if (out_nid)
			*out_nid = 0;
		return;
	}
	*idx = -1;
}

void set_dma_reserve(unsigned long new_dma_reserve)
{
	dma_reserve = new_dma_reserve;
}

/* Whether boot-time users must keep away from the general allocator: the
 * stand-in allocator serves blocks from its first call. */
bool slab_is_available(void)
{
	return true;
}

KOVRA_END_DECLS
