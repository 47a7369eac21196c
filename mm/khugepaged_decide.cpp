/* khugepaged's decisions over one range, kept apart from the page tables
 * and the page cache that feed them: whether a range is worth a huge page,
 * which node to allocate it on, and the tunables' parser. */
#include <kovra/khugepaged.h>
#include <kovra/errno.h>
#include <kovra/kstrtox.h>

KOVRA_BEGIN_DECLS

ssize_t khugepaged_tunable_store(unsigned int *var, const char *buf, size_t count,
				 unsigned long long min, unsigned long long max)
{
	unsigned long long value;

	/* The parser's own error (overflow and the like) reads as a bad
	 * value to the writer. */
	if (kstrtoull(buf, 10, &value) || value < min || value > max)
		return -EINVAL;
	__atomic_store_n(var, (unsigned int)value, __ATOMIC_RELAXED);
	return (ssize_t)count;
}

int khugepaged_scan_pte(struct khugepaged_scan_state *s, const struct khugepaged_pte_info *pte,
			bool uffd_armed, unsigned int max_ptes_none, unsigned int max_ptes_swap)
{
	switch (pte->kind) {
	case KHUGEPAGED_PTE_NONE:
		/* A user-fault handler must see every missing page itself. */
		if (uffd_armed || s->none_or_zero + 1 > max_ptes_none)
			return SCAN_EXCEED_NONE_PTE;
		s->none_or_zero++;
		return SCAN_SUCCEED;
	case KHUGEPAGED_PTE_SWAP:
		if (s->unmapped + 1 > max_ptes_swap)
			return SCAN_EXCEED_SWAP_PTE;
		s->unmapped++;
		return SCAN_SUCCEED;
	default:
		break;
	}
	if (pte->writable)
		s->writable++;
	if (pte->page_null)
		return SCAN_PAGE_NULL;
	if (pte->compound)
		return SCAN_PAGE_COMPOUND;
	if (pte->scan_abort)
		return SCAN_SCAN_ABORT;
	if (pte->not_lru)
		return SCAN_PAGE_LRU;
	if (pte->locked)
		return SCAN_PAGE_LOCK;
	if (pte->not_anon)
		return SCAN_PAGE_ANON;
	if (pte->bad_count)
		return SCAN_PAGE_COUNT;
	if (pte->referenced)
		s->referenced++;
	return SCAN_SUCCEED;
}

int khugepaged_scan_verdict(const struct khugepaged_scan_state *s)
{
	if (!s->writable)
		return SCAN_PAGE_RO;
	if (!s->referenced)
		return SCAN_LACK_REFERENCED_PAGE;
	return SCAN_SUCCEED;
}

int khugepaged_shmem_slot(struct khugepaged_shmem_state *s, const struct khugepaged_slot_info *slot,
			  unsigned int max_ptes_swap)
{
	if (slot->swap) {
		if (s->swap + 1 > max_ptes_swap)
			return SCAN_EXCEED_SWAP_PTE;
		s->swap++;
		return SCAN_SUCCEED;
	}
	if (slot->compound)
		return SCAN_PAGE_COMPOUND;
	if (slot->scan_abort)
		return SCAN_SCAN_ABORT;
	if (slot->not_lru)
		return SCAN_PAGE_LRU;
	if (slot->bad_count)
		return SCAN_PAGE_COUNT;
	s->present++;
	return SCAN_SUCCEED;
}

int khugepaged_shmem_verdict(const struct khugepaged_shmem_state *s, unsigned int max_ptes_none)
{
	if (s->present < 512 - max_ptes_none)
		return SCAN_EXCEED_NONE_PTE;
	return SCAN_SUCCEED;
}

int khugepaged_pick_node(const int *load, int nr_nodes, int *last)
{
	int nid, target = 0, max_value = 0;

	for (nid = 0; nid < nr_nodes; nid++) {
		if (load[nid] > max_value) {
			max_value = load[nid];
			target = nid;
		}
	}
	/* Spread equally loaded ranges over their nodes in turn. */
	if (target <= *last) {
		for (nid = *last + 1; nid < nr_nodes; nid++) {
			if (max_value == load[nid]) {
				target = nid;
				break;
			}
		}
	}
	*last = target;
	return target;
}

KOVRA_END_DECLS
