/*
 * Swap slots: the table of areas, the count byte of every slot with its
 * continuation pages, and the allocation of free slots, linearly on
 * rotating disks and per CPU cluster on non-rotational devices.
 *
 * Lock order: swap_lock, an area's lock, swap_avail_lock.  A count byte
 * changes only under its area's lock; nr_swap_pages is atomic because
 * allocation reserves a slot before it knows which area gives it.
 */
#include <kovra/swap.h>
#include <kovra/frontswap.h>
#include <kovra/swapfile.h>
#include <kovra/swapops.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/gfp.h>
#include <kovra/highmem.h>
#include <kovra/ksm.h>
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/pagemap.h>
#include <kovra/percpu.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <uapi/kovra/sysinfo.h>
#include <kovra/vmalloc.h>
#include "swap_math.h"

KOVRA_BEGIN_DECLS

struct swap_info_struct *swap_info[MAX_SWAPFILES];
unsigned int nr_swapfiles;
DEFINE_SPINLOCK(swap_lock);
atomic_long_t nr_swap_pages;
long total_swap_pages;
DEFINE_SPINLOCK(mmlist_lock);

/* Enabled areas with free slots, highest priority first (negated). */
static PLIST_HEAD(swap_avail_head);
static DEFINE_SPINLOCK(swap_avail_lock);

/* The private word of a slot-map page that heads continuation pages. */
#define SWAP_CONT_HEAD	0x20
/* Continuation pages a slot can use: far beyond any possible count. */
#define SWAP_CONT_PAGES_MAX	8

bool vm_swap_full(void)
{
	return nr_swap_pages.read() * 2 < total_swap_pages;
}

/* ------------------------------------------------ clusters */

static bool cluster_is_free(const struct swap_cluster_info *info)
{
	return info->flags & CLUSTER_FREE;
}

static bool cluster_is_null(const struct swap_cluster_info *info)
{
	return info->flags & CLUSTER_NULL;
}

static void cluster_set_null(struct swap_cluster_info *info)
{
	info->flags = CLUSTER_NULL;
	info->data = 0;
}

static bool cluster_list_empty(const struct swap_cluster_list *list)
{
	return cluster_is_null(&list->head);
}

static unsigned int cluster_list_first(const struct swap_cluster_list *list)
{
	return list->head.data;
}

static void cluster_list_add_tail(struct swap_cluster_list *list, struct swap_cluster_info *ci,
				  unsigned int idx)
{
	if (cluster_list_empty(list)) {
		list->head.flags = 0;
		list->head.data = idx;
		list->tail = list->head;
	} else {
		ci[list->tail.data].data = idx;
		list->tail.data = idx;
	}
}

static unsigned int cluster_list_del_first(struct swap_cluster_list *list,
					   struct swap_cluster_info *ci)
{
	unsigned int idx = list->head.data;

	if (list->tail.data == idx) {
		cluster_set_null(&list->head);
		cluster_set_null(&list->tail);
	} else {
		list->head.data = ci[idx].data;
	}
	return idx;
}

/* Counts a slot as used in its cluster; a free cluster, always the head
 * of the free list here, leaves the list with its first slot. */
static void inc_cluster_info_page(struct swap_info_struct *p, struct swap_cluster_info *ci,
				  unsigned long page_nr)
{
	unsigned long idx = page_nr / SLOTS_PER_CLUSTER;

	if (!ci)
		return;
	if (cluster_is_free(&ci[idx])) {
		BUG_ON(cluster_list_first(&p->free_clusters) != idx);
		cluster_list_del_first(&p->free_clusters, ci);
		ci[idx].flags = 0;
		ci[idx].data = 0;
	}
	BUG_ON(ci[idx].data >= SLOTS_PER_CLUSTER);
	ci[idx].data += 1;
}

/* Releases a slot from its cluster; an empty cluster becomes free.
 * Discarding freed clusters needs a discard-capable swap device, which
 * this kernel cannot switch on yet, so freed clusters are free at once. */
static void dec_cluster_info_page(struct swap_info_struct *p, struct swap_cluster_info *ci,
				  unsigned long page_nr)
{
	unsigned long idx = page_nr / SLOTS_PER_CLUSTER;

	if (!ci)
		return;
	BUG_ON(ci[idx].data == 0);
	ci[idx].data -= 1;
	if (ci[idx].data == 0) {
		ci[idx].flags = CLUSTER_FREE;
		cluster_list_add_tail(&p->free_clusters, ci, idx);
	}
}

/* Whether offset lies in a free cluster that is not the head of the free
 * list: a free cluster is only ever started from the head. */
static bool scan_swap_map_ssd_cluster_conflict(struct swap_info_struct *si, unsigned long offset)
{
	unsigned long idx = offset / SLOTS_PER_CLUSTER;
	struct percpu_cluster *percpu;

	bool conflict = !cluster_list_empty(&si->free_clusters) &&
			offset != cluster_list_first(&si->free_clusters) * SLOTS_PER_CLUSTER &&
			cluster_is_free(&si->cluster_info[idx]);
	if (!conflict)
		return false;
	percpu = this_cpu_ptr(si->percpu_cluster);
	cluster_set_null(&percpu->index);
	return true;
}

/* Picks the next slot from this CPU's cluster into offset and scan_base;
 * leaves them alone when no cluster is free (the linear scan takes over). */
static void scan_swap_map_try_ssd_cluster(struct swap_info_struct *si, unsigned long *offset,
					  unsigned long *scan_base)
{
	struct percpu_cluster *cluster;
	unsigned long tmp, max;

new_cluster:
	cluster = this_cpu_ptr(si->percpu_cluster);
	if (cluster_is_null(&cluster->index)) {
		if (cluster_list_empty(&si->free_clusters))
			return;
		cluster->index = si->free_clusters.head;
		cluster->next = cluster_list_first(&si->free_clusters) * SLOTS_PER_CLUSTER;
	}
	/* Another CPU may allocate in the same cluster: every slot is
	 * checked under the area's lock. */
	tmp = cluster->next;
	max = min_t(unsigned long, si->max, (cluster->index.data + 1) * SLOTS_PER_CLUSTER);
	while (tmp < max && si->swap_map[tmp])
		tmp++;
	if (tmp >= max) {
		cluster_set_null(&cluster->index);
		goto new_cluster;
	}
	cluster->next = tmp + 1;
	*offset = tmp;
	*scan_base = tmp;
}

void swap_init_free_clusters(struct swap_info_struct *si, struct swap_cluster_info *ci,
			     unsigned long nr_clusters)
{
	unsigned long idx = si->cluster_next / SLOTS_PER_CLUSTER;

	for (unsigned long i = 0; i < nr_clusters; i++, idx++) {
		if (idx >= nr_clusters)
			idx = 0;
		if (ci[idx].data)
			continue;
		ci[idx].flags = CLUSTER_FREE;
		cluster_list_add_tail(&si->free_clusters, ci, (unsigned int)idx);
	}
}

/* ------------------------------------------------ slot allocation */

void swap_avail_add(struct swap_info_struct *si)
{
	spin_lock(&swap_avail_lock);
	if (plist_node_empty(&si->avail_list))
		plist_add(&si->avail_list, &swap_avail_head);
	spin_unlock(&swap_avail_lock);
}

void swap_avail_del(struct swap_info_struct *si)
{
	spin_lock(&swap_avail_lock);
	if (!plist_node_empty(&si->avail_list))
		plist_del(&si->avail_list, &swap_avail_head);
	spin_unlock(&swap_avail_lock);
}

static void swap_range_full(struct swap_info_struct *si)
{
	si->lowest_bit = si->max;
	si->highest_bit = 0;
	spin_lock(&swap_avail_lock);
	plist_del(&si->avail_list, &swap_avail_head);
	spin_unlock(&swap_avail_lock);
}

/* Frees a cache-only slot when its page can go: 1 when it went. */
static int __try_to_reclaim_swap(struct swap_info_struct *si, unsigned long offset)
{
	swp_entry_t entry = swp_entry(si->type, offset);
	struct address_space *mapping = swap_address_space(entry);
	struct page *page;
	int ret = 0;

	page = mapping ? find_get_page(mapping, offset) : nullptr;
	if (!page)
		return 0;
	if (trylock_page(page)) {
		ret = try_to_free_swap(page);
		unlock_page(page);
	}
	put_page(page);
	return ret;
}

/* Finds a free slot of the area and gives it usage; 0 when none is left.
 * Called and returns with si->lock held, dropping it for long searches. */
static unsigned long scan_swap_map(struct swap_info_struct *si, unsigned char usage)
	__no_thread_safety_analysis
{
	unsigned long offset, scan_base, last_in_cluster = 0;
	int latency_ration = SCAN_LATENCY_SLOTS;

	si->flags += SWP_SCANNING;
	scan_base = offset = si->cluster_next;

	if (si->cluster_info) {
		scan_swap_map_try_ssd_cluster(si, &offset, &scan_base);
		goto checks;
	}
	if (si->cluster_nr) {
		si->cluster_nr--;
		goto checks;
	}
	if (si->pages - si->inuse_pages < SLOTS_PER_CLUSTER) {
		si->cluster_nr = SLOTS_PER_CLUSTER - 1;
		goto checks;
	}
	spin_unlock(&si->lock);
	/* A run of 256 free slots from the bottom; not aligned. */
	scan_base = offset = si->lowest_bit;
	last_in_cluster = offset + SLOTS_PER_CLUSTER - 1;
	for (; last_in_cluster <= si->highest_bit; offset++) {
		if (si->swap_map[offset])
			last_in_cluster = offset + SLOTS_PER_CLUSTER;
		else if (offset == last_in_cluster) {
			spin_lock(&si->lock);
			offset -= SLOTS_PER_CLUSTER - 1;
			si->cluster_next = offset;
			si->cluster_nr = SLOTS_PER_CLUSTER - 1;
			goto checks;
		}
		if (unlikely(--latency_ration < 0)) {
			cond_resched();
			latency_ration = SCAN_LATENCY_SLOTS;
		}
	}
	offset = scan_base;
	spin_lock(&si->lock);
	si->cluster_nr = SLOTS_PER_CLUSTER - 1;

checks:
	if (si->cluster_info) {
		while (scan_swap_map_ssd_cluster_conflict(si, offset))
			scan_swap_map_try_ssd_cluster(si, &offset, &scan_base);
	}
	if (!(si->flags & SWP_WRITEOK))
		goto no_page;
	if (!si->highest_bit)
		goto no_page;
	if (offset > si->highest_bit)
		scan_base = offset = si->lowest_bit;

	/* A slot held only by the swap cache can be taken back. */
	if (vm_swap_full() && si->swap_map[offset] == SLOT_CACHED) {
		int swap_was_freed;

		spin_unlock(&si->lock);
		swap_was_freed = __try_to_reclaim_swap(si, offset);
		spin_lock(&si->lock);
		if (swap_was_freed)
			goto checks;
		goto scan;
	}
	if (si->swap_map[offset])
		goto scan;

	if (offset == si->lowest_bit)
		si->lowest_bit++;
	if (offset == si->highest_bit)
		si->highest_bit--;
	si->inuse_pages++;
	if (si->inuse_pages == si->pages)
		swap_range_full(si);
	si->swap_map[offset] = usage;
	inc_cluster_info_page(si, si->cluster_info, offset);
	si->cluster_next = offset + 1;
	si->flags -= SWP_SCANNING;
	return offset;

scan:
	spin_unlock(&si->lock);
	while (++offset <= READ_ONCE(si->highest_bit)) {
		if (!si->swap_map[offset] ||
		    (vm_swap_full() && si->swap_map[offset] == SLOT_CACHED)) {
			spin_lock(&si->lock);
			goto checks;
		}
		if (unlikely(--latency_ration < 0)) {
			cond_resched();
			latency_ration = SCAN_LATENCY_SLOTS;
		}
	}
	offset = si->lowest_bit;
	while (offset < scan_base) {
		if (!si->swap_map[offset] ||
		    (vm_swap_full() && si->swap_map[offset] == SLOT_CACHED)) {
			spin_lock(&si->lock);
			goto checks;
		}
		if (unlikely(--latency_ration < 0)) {
			cond_resched();
			latency_ration = SCAN_LATENCY_SLOTS;
		}
		offset++;
	}
	spin_lock(&si->lock);

no_page:
	si->flags -= SWP_SCANNING;
	return 0;
}

swp_entry_t get_swap_page(void)
{
	struct swap_info_struct *si, *next;
	unsigned long offset;

	if (nr_swap_pages.read() <= 0)
		goto noswap;
	nr_swap_pages.dec();

	spin_lock(&swap_avail_lock);
start_over:
	plist_for_each_entry_safe(si, next, &swap_avail_head, avail_list) {
		/* Equal priorities take turns, one slot at a time. */
		plist_requeue(&si->avail_list, &swap_avail_head);
		spin_unlock(&swap_avail_lock);
		spin_lock(&si->lock);
		if (!si->highest_bit || !(si->flags & SWP_WRITEOK)) {
			spin_lock(&swap_avail_lock);
			if (plist_node_empty(&si->avail_list)) {
				spin_unlock(&si->lock);
				goto nextsi;
			}
			WARN(!si->highest_bit, "swap_info %d in list but !highest_bit\n", si->type);
			WARN(!(si->flags & SWP_WRITEOK), "swap_info %d in list but !SWP_WRITEOK\n",
			     si->type);
			plist_del(&si->avail_list, &swap_avail_head);
			spin_unlock(&si->lock);
			goto nextsi;
		}
		offset = scan_swap_map(si, SLOT_CACHED);
		spin_unlock(&si->lock);
		if (offset)
			return swp_entry(si->type, offset);
		pr_debug("scan_swap_map of si %d failed to find offset\n", si->type);
		spin_lock(&swap_avail_lock);
nextsi:
		/* The list changed behind us: start again from the top. */
		if (plist_node_empty(&next->avail_list))
			goto start_over;
	}
	spin_unlock(&swap_avail_lock);
	nr_swap_pages.inc();
noswap:
	return (swp_entry_t){ 0 };
}

swp_entry_t get_swap_page_of_type(int type)
{
	struct swap_info_struct *si;
	unsigned long offset;

	if ((unsigned int)type >= READ_ONCE(nr_swapfiles))
		return (swp_entry_t){ 0 };
	si = swap_info[type];
	spin_lock(&si->lock);
	if (si->flags & SWP_WRITEOK) {
		nr_swap_pages.dec();
		offset = scan_swap_map(si, 1);
		if (offset) {
			spin_unlock(&si->lock);
			return swp_entry(type, offset);
		}
		nr_swap_pages.inc();
	}
	spin_unlock(&si->lock);
	return (swp_entry_t){ 0 };
}

void si_swapinfo(struct sysinfo *val)
{
	long nr_to_be_unused = 0;

	spin_lock(&swap_lock);
	for (unsigned int type = 0; type < nr_swapfiles; type++) {
		struct swap_info_struct *si = swap_info[type];

		/* An area being switched off still counts as in use. */
		if ((si->flags & SWP_USED) && !(si->flags & SWP_WRITEOK))
			nr_to_be_unused += si->inuse_pages;
	}
	val->freeswap = (unsigned long)(nr_swap_pages.read() + nr_to_be_unused);
	val->totalswap = (unsigned long)(total_swap_pages + nr_to_be_unused);
	spin_unlock(&swap_lock);
}

unsigned int count_swap_pages(int type, int free)
{
	unsigned int n = 0;

	spin_lock(&swap_lock);
	if ((unsigned int)type < nr_swapfiles) {
		struct swap_info_struct *sis = swap_info[type];

		spin_lock(&sis->lock);
		if (sis->flags & SWP_WRITEOK) {
			n = sis->pages;
			if (free)
				n -= sis->inuse_pages;
		}
		spin_unlock(&sis->lock);
	}
	spin_unlock(&swap_lock);
	return n;
}

/* ------------------------------------------------ counts */

struct swap_info_struct *swap_info_get(swp_entry_t entry) __no_thread_safety_analysis
{
	struct swap_info_struct *p;
	unsigned long offset, type;
	const char *what;

	if (!entry.val)
		return nullptr;
	type = swp_type(entry);
	if (type >= READ_ONCE(nr_swapfiles)) {
		what = "Bad swap file entry ";
		goto bad;
	}
	p = swap_info[type];
	if (!(p->flags & SWP_USED)) {
		what = "Unused swap file entry ";
		goto bad;
	}
	offset = swp_offset(entry);
	if (offset >= p->max) {
		what = "Bad swap offset entry ";
		goto bad;
	}
	if (!p->swap_map[offset]) {
		what = "Unused swap offset entry ";
		goto bad;
	}
	spin_lock(&p->lock);
	return p;
bad:
	pr_err("swap_free: %s%08lx\n", what, entry.val);
	return nullptr;
}

/* The digits of a slot in the continuation pages of its slot-map page:
 * their number, each pointer at the slot's own byte. */
static int swap_cont_digits(struct swap_info_struct *si, unsigned long offset,
			    unsigned char **digit)
{
	struct page *head = vmalloc_to_page(si->swap_map + offset);
	unsigned long in_page = offset & (PAGE_SIZE - 1);
	struct page *page;
	int nr = 0;

	if (page_private(head) != SWAP_CONT_HEAD)
		return -1;
	list_for_each_entry(page, &head->lru, lru) {
		if (nr == SWAP_CONT_PAGES_MAX)
			break;
		digit[nr++] = (unsigned char *)kmap_atomic(page) + in_page;
	}
	return nr;
}

static void swap_cont_unmap(unsigned char **digit, int nr)
{
	while (nr-- > 0)
		kunmap_atomic(digit[nr]);
}

/* Carries into or borrows from a slot's continuation digits (count is
 * the byte's count): false when a page must be added first (carry) or
 * when the count fits in the byte again (borrow). */
static bool swap_count_continued(struct swap_info_struct *si, unsigned long offset,
				 unsigned char count)
{
	unsigned char *digit[SWAP_CONT_PAGES_MAX];
	int nr = swap_cont_digits(si, offset, digit);
	bool ret;

	if (nr < 0)
		return false;
	if (count == SLOT_CONTINUED)
		ret = nr > 0 && swap_cont_decrement(digit, nr);
	else
		ret = swap_cont_increment(digit, nr, count);
	swap_cont_unmap(digit, nr);
	return ret;
}

int add_swap_count_continuation(swp_entry_t entry, gfp_t gfp_mask)
	__no_thread_safety_analysis /* swap_info_get returns the area locked */
{
	unsigned char *digit[SWAP_CONT_PAGES_MAX];
	struct swap_info_struct *si;
	struct page *head, *page;
	unsigned long offset;
	unsigned char count;
	bool needed;
	int nr;

	/* Allocated before any lock is taken. */
	page = alloc_page(gfp_mask | __GFP_HIGHMEM);

	si = swap_info_get(entry);
	if (!si)
		goto outfree;
	offset = swp_offset(entry);
	count = swap_count(si->swap_map[offset]);
	/* Someone else made room meanwhile. */
	if ((count & ~SLOT_CONTINUED) != SLOT_COUNT_MAX)
		goto out;
	if (!page) {
		spin_unlock(&si->lock);
		return -ENOMEM;
	}
	head = vmalloc_to_page(si->swap_map + offset);
	if (page_private(head) != SWAP_CONT_HEAD) {
		INIT_LIST_HEAD(&head->lru);
		set_page_private(head, SWAP_CONT_HEAD);
		si->flags |= SWP_CONTINUED;
	}
	nr = swap_cont_digits(si, offset, digit);
	needed = nr < SWAP_CONT_PAGES_MAX && swap_cont_needs_page(count, digit, nr);
	swap_cont_unmap(digit, nr);
	if (!needed)
		goto out;
	list_add_tail(&page->lru, &head->lru);
	page = nullptr;
out:
	spin_unlock(&si->lock);
outfree:
	if (page)
		__free_page(page);
	return 0;
}

void free_swap_count_continuations(struct swap_info_struct *si)
{
	if (!(si->flags & SWP_CONTINUED))
		return;
	for (unsigned long offset = 0; offset < si->max; offset += PAGE_SIZE) {
		struct page *head = vmalloc_to_page(si->swap_map + offset);
		struct page *page, *next;

		if (page_private(head) != SWAP_CONT_HEAD)
			continue;
		list_for_each_entry_safe(page, next, &head->lru, lru) {
			list_del(&page->lru);
			__free_page(page);
		}
		set_page_private(head, 0);
		INIT_LIST_HEAD(&head->lru);
	}
	si->flags &= ~SWP_CONTINUED;
}

/* Adds a reference of kind usage (1, SLOT_CACHED or SLOT_SHMEM). */
static int __swap_duplicate(swp_entry_t entry, unsigned char usage)
{
	struct swap_info_struct *p;
	unsigned long offset, type = swp_type(entry);
	unsigned char count, has_cache;
	int err = -EINVAL;

	if (non_swap_entry(entry))
		return -EINVAL;
	if (type >= READ_ONCE(nr_swapfiles)) {
		pr_err("swap_dup: %s%08lx\n", "Bad swap file entry ", entry.val);
		return -EINVAL;
	}
	p = swap_info[type];
	offset = swp_offset(entry);
	spin_lock(&p->lock);
	if (unlikely(offset >= p->max))
		goto unlock_out;

	count = p->swap_map[offset];
	/* A cluster being discarded, or an entry read-ahead guessed. */
	if (unlikely(swap_count(count) == SLOT_BAD)) {
		err = -ENOENT;
		goto unlock_out;
	}
	has_cache = count & SLOT_CACHED;
	count &= ~SLOT_CACHED;
	err = 0;

	if (usage == SLOT_CACHED) {
		if (!has_cache && count)
			has_cache = SLOT_CACHED;
		else if (has_cache)
			err = -EEXIST;
		else
			err = -ENOENT;
	} else if (count || has_cache) {
		if ((count & ~SLOT_CONTINUED) < SLOT_COUNT_MAX)
			count += usage;
		else if ((count & ~SLOT_CONTINUED) > SLOT_COUNT_MAX)
			err = -EINVAL;
		else if (swap_count_continued(p, offset, count))
			count = SLOT_CONTINUED;
		else
			err = -ENOMEM;
	} else {
		err = -ENOENT;
	}
	p->swap_map[offset] = count | has_cache;
unlock_out:
	spin_unlock(&p->lock);
	return err;
}

int swap_duplicate(swp_entry_t entry)
{
	int err = 0;

	while (!err && __swap_duplicate(entry, 1) == -ENOMEM)
		err = add_swap_count_continuation(entry, GFP_ATOMIC);
	return err;
}

int swapcache_prepare(swp_entry_t entry)
{
	return __swap_duplicate(entry, SLOT_CACHED);
}

void swap_shmem_alloc(swp_entry_t entry)
{
	(void)__swap_duplicate(entry, SLOT_SHMEM);
}

/* Drops one reference of kind usage; the new byte.  si->lock held. */
static unsigned char swap_entry_free(struct swap_info_struct *p, swp_entry_t entry,
				     unsigned char usage)
{
	unsigned long offset = swp_offset(entry);
	unsigned char count, has_cache;

	count = p->swap_map[offset];
	has_cache = count & SLOT_CACHED;
	count &= ~SLOT_CACHED;

	if (usage == SLOT_CACHED) {
		has_cache = 0;
	} else if (count == SLOT_SHMEM) {
		count = 0;
	} else if ((count & ~SLOT_CONTINUED) <= SLOT_COUNT_MAX) {
		if (count == SLOT_CONTINUED) {
			if (swap_count_continued(p, offset, count))
				count = SLOT_COUNT_MAX | SLOT_CONTINUED;
			else
				count = SLOT_COUNT_MAX;
		} else {
			count--;
		}
	}

	usage = count | has_cache;
	p->swap_map[offset] = usage;
	if (usage)
		return usage;

	/* The slot is free. */
	mem_cgroup_uncharge_swap(entry);
	dec_cluster_info_page(p, p->cluster_info, offset);
	if (offset < p->lowest_bit)
		p->lowest_bit = offset;
	if (offset > p->highest_bit) {
		bool was_full = !p->highest_bit;

		p->highest_bit = offset;
		if (was_full && (p->flags & SWP_WRITEOK)) {
			spin_lock(&swap_avail_lock);
			WARN_ON(!plist_node_empty(&p->avail_list));
			if (plist_node_empty(&p->avail_list))
				plist_add(&p->avail_list, &swap_avail_head);
			spin_unlock(&swap_avail_lock);
		}
	}
	nr_swap_pages.inc();
	p->inuse_pages--;
	/* frontswap hook: a back end's copy of the slot is stale now. */
	if (frontswap_enabled())
		__frontswap_invalidate_page((unsigned int)p->type, offset);
	return 0;
}

/* Drops one reference of kind usage from a valid entry. */
static void swap_put(swp_entry_t entry, unsigned char usage)
	__no_thread_safety_analysis /* swap_info_get returns the area locked */
{
	struct swap_info_struct *p = swap_info_get(entry);

	if (p) {
		swap_entry_free(p, entry, usage);
		spin_unlock(&p->lock);
	}
}

void swap_free(swp_entry_t entry)
{
	swap_put(entry, 1);
}

void swapcache_free(swp_entry_t entry)
{
	swap_put(entry, SLOT_CACHED);
}

int page_swapcount(struct page *page)
	__no_thread_safety_analysis /* swap_info_get returns the area locked */
{
	swp_entry_t entry = { page_private(page) };
	struct swap_info_struct *p = swap_info_get(entry);
	int count = 0;

	if (p) {
		count = swap_count(p->swap_map[swp_offset(entry)]);
		spin_unlock(&p->lock);
	}
	return count;
}

int swp_swapcount(swp_entry_t entry)
	__no_thread_safety_analysis /* swap_info_get returns the area locked */
{
	unsigned char *digit[SWAP_CONT_PAGES_MAX];
	struct swap_info_struct *p = swap_info_get(entry);
	unsigned long offset = swp_offset(entry);
	unsigned long count;
	int nr;

	if (!p)
		return 0;
	nr = swap_cont_digits(p, offset, digit);
	count = swap_cont_total(p->swap_map[offset], digit, nr < 0 ? 0 : nr);
	swap_cont_unmap(digit, nr);
	spin_unlock(&p->lock);
	return (int)count;
}

/* ------------------------------------------------ pages and their slots */

bool reuse_swap_page(struct page *page, int *total_mapcount)
{
	int count;

	BUG_ON(!PageLocked(page));
	if (unlikely(PageKsm(page)))
		return false;
	/* Huge pages are never swapped here: one map count is all. */
	count = page_mapcount(page);
	if (total_mapcount)
		*total_mapcount = count;
	if (count <= 1 && PageSwapCache(page)) {
		count += page_swapcount(page);
		if (count == 1 && !PageWriteback(page)) {
			delete_from_swap_cache(page);
			SetPageDirty(page);
		} else if (count == 1 && PageWriteback(page)) {
			struct swap_info_struct *p = page_swap_info(page);

			if (p->flags & SWP_STABLE_WRITES)
				return false;
		}
	}
	return count <= 1;
}

int try_to_free_swap(struct page *page)
{
	BUG_ON(!PageLocked(page));

	if (!PageSwapCache(page) || PageWriteback(page) || page_swapcount(page))
		return 0;
	/* Hibernation is writing its image: keep the slot. */
	if (pm_suspended_storage())
		return 0;
	delete_from_swap_cache(page);
	SetPageDirty(page);
	return 1;
}

int free_swap_and_cache(swp_entry_t entry)
	__no_thread_safety_analysis /* swap_info_get returns the area locked */
{
	struct swap_info_struct *p;
	struct page *page = nullptr;

	if (non_swap_entry(entry))
		return 1;
	p = swap_info_get(entry);
	if (!p)
		return 0;
	if (swap_entry_free(p, entry, 1) == SLOT_CACHED) {
		struct address_space *mapping = swap_address_space(entry);

		page = mapping ? find_get_page(mapping, swp_offset(entry)) : nullptr;
		if (page && !trylock_page(page)) {
			put_page(page);
			page = nullptr;
		}
	}
	spin_unlock(&p->lock);
	if (page) {
		if (PageSwapCache(page) && !PageWriteback(page) &&
		    (!page_mapped(page) || mem_cgroup_swap_full(page))) {
			delete_from_swap_cache(page);
			SetPageDirty(page);
		}
		unlock_page(page);
		put_page(page);
	}
	return 1;
}

u64 map_swap_entry(swp_entry_t entry, struct block_device **bdev)
{
	struct swap_info_struct *sis = swap_info[swp_type(entry)];
	unsigned long offset = swp_offset(entry);
	struct swap_extent *start_se, *se;

	*bdev = sis->bdev;
	start_se = se = sis->curr_swap_extent;
	for (;;) {
		if (se->start_page <= offset && offset < se->start_page + se->nr_pages)
			return se->start_block + (offset - se->start_page);
		se = list_next_entry(se, list);
		sis->curr_swap_extent = se;
		BUG_ON(se == start_se);
	}
}

u64 map_swap_page(struct page *page, struct block_device **bdev)
{
	swp_entry_t entry = { .val = page_private(page) };

	return map_swap_entry(entry, bdev);
}

struct swap_info_struct *page_swap_info(struct page *page)
{
	swp_entry_t entry = { page_private(page) };

	return swap_info[swp_type(entry)];
}

unsigned long __page_file_index(struct page *page)
{
	swp_entry_t entry = { page_private(page) };

	return swp_offset(entry);
}

KOVRA_END_DECLS
