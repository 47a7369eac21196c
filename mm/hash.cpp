/*
 * The kernel's large hash tables (directory entries, inodes, mounts,
 * process ids, futexes, TCP and UDP...), sized at start-up to the amount
 * of memory: by default one bucket per 2^scale bytes of it.
 */
#include <kovra/large_hash.h>
#include <kovra/kernel.h>
#include <kovra/alloc_exact.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/memblock.h>
#include <kovra/mmzone.h>
#include <kovra/nodemask.h>
#include <kovra/panic.h>
#include <kovra/printk.h>
#include <kovra/vmalloc.h>
#include <asm/page.h>
#include <asm/pgtable_types.h>

KOVRA_BEGIN_DECLS

int hashdist = 1;

int __init set_hashdist(char *str)
{
	if (str)
		hashdist = (int)simple_strtoul(str, &str, 0);
	return 1;
}
__setup("hashdist=", set_hashdist);

/* Floor of the base-2 logarithm; x is not 0. */
static unsigned int hash_log2(unsigned long long x)
{
	return 63 - (unsigned int)__builtin_clzll(x);
}

void *__init alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
				     unsigned long numentries, int scale, int flags,
				     unsigned int *_hash_shift, unsigned int *_hash_mask,
				     unsigned long low_limit, unsigned long high_limit)
{
	unsigned long long max = high_limit;
	unsigned long log2qty, size;
	void *table = nullptr;

	/* Sized to the memory: a whole number of MiB, one bucket per
	 * 2^scale bytes. */
	if (!numentries) {
		numentries = ALIGN(nr_kernel_pages, (1UL << 20) / PAGE_SIZE);
		if (scale > PAGE_SHIFT)
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);

		if (unlikely(flags & HASH_SMALL)) {
			/* The minimum is only honoured for boot-time tables. */
			WARN_ON(!(flags & HASH_EARLY));
			if (!(numentries >> *_hash_shift))
				numentries = 1UL << *_hash_shift;
		} else if (unlikely(numentries * bucketsize < PAGE_SIZE)) {
			/* At least one page. */
			numentries = PAGE_SIZE / bucketsize;
		}
	}
	/* Neither a bucket larger than a page nor empty memory leaves the
	 * table without a bucket. */
	if (!numentries)
		numentries = 1;
	if (numentries & (numentries - 1))
		numentries = 1UL << (hash_log2(numentries) + 1);

	/* At most a sixteenth of memory and 2^31 buckets. */
	if (max == 0)
		max = (((unsigned long long)nr_all_pages << PAGE_SHIFT) >> 4) / bucketsize;
	if (max > 0x80000000ULL)
		max = 0x80000000ULL;

	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max)
		numentries = (unsigned long)max;
	if (!numentries)
		numentries = 1;

	log2qty = hash_log2(numentries);

	/* Halve until it fits, down to one page. */
	do {
		size = bucketsize << log2qty;
		if (flags & HASH_EARLY)
			table = memblock_virt_alloc_try_nid_nopanic(size, 0, 0, 0, NUMA_NO_NODE);
		else if (hashdist)
			table = __vmalloc(size, GFP_ATOMIC, PAGE_KERNEL);
		else if (size <= (PAGE_SIZE << (MAX_ORDER - 1)))
			table = alloc_pages_exact(size, GFP_ATOMIC);
	} while (!table && size > PAGE_SIZE && --log2qty);

	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);

	pr_info("%s hash table entries: %ld (order: %d, %lu bytes)\n", tablename, 1L << log2qty,
		(int)hash_log2(size) - PAGE_SHIFT, size);

	if (_hash_shift)
		*_hash_shift = (unsigned int)log2qty;
	if (_hash_mask)
		*_hash_mask = (unsigned int)((1UL << log2qty) - 1);

	return table;
}

KOVRA_END_DECLS
