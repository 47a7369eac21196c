/* Persistent huge-page pools: per-node free lists, counters, fresh,
 * gigantic and surplus pages, resizing, and the hand-out and return of
 * pages.  Every counter, list and cursor is under hugetlb_lock; the page
 * allocator is only ever called with it dropped. */
#include <kovra/hugetlb.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/cpuset.h>
#include <kovra/gfp.h>
#include <kovra/mempolicy.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/page-isolation.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/vmstat.h>
#include <asm/cpufeature.h>

KOVRA_BEGIN_DECLS

struct hstate hstates[HUGE_MAX_HSTATE];
int hugetlb_max_hstate;
int default_hstate_idx;
unsigned int minimum_order = 0xffffffffU;
DEFINE_SPINLOCK(hugetlb_lock);
struct mutex *hugetlb_fault_mutex_table;
int num_fault_mutexes;
int hugepages_treat_as_movable;

bool PageHuge(struct page *page)
{
	if (!PageCompound(page))
		return false;
	page = compound_head(page);
	return page[1].compound_dtor == HUGETLB_PAGE_DTOR;
}

bool PageHeadHuge(struct page *page)
{
	if (!PageHead(page))
		return false;
	return get_compound_page_dtor(page) == free_huge_page;
}

/* The huge-active flag lives on the first tail page. */
bool page_huge_active(struct page *page)
{
	return PageHead(page) && PagePrivate(&page[1]);
}

void set_page_huge_active(struct page *page)
{
	SetPagePrivate(&page[1]);
}

static void clear_page_huge_active(struct page *page)
{
	ClearPagePrivate(&page[1]);
}

struct hstate *size_to_hstate(unsigned long size)
{
	struct hstate *h;

	for_each_hstate(h)
		if ((PAGE_SIZE << h->order) == size)
			return h;
	return nullptr;
}

struct hstate *page_hstate(struct page *page)
{
	return size_to_hstate(PAGE_SIZE << compound_order(page));
}

unsigned long huge_page_size(struct hstate *h)
{
	return PAGE_SIZE << h->order;
}

/* The page index of a base page inside its file, also within a pool page
 * (whose own index counts in huge pages). */
unsigned long __basepage_index(struct page *page)
{
	struct page *page_head = compound_head(page);
	unsigned long index = page_head->index;

	if (!PageHuge(page_head))
		return page->index;
	return (index << compound_order(page_head)) + (unsigned long)(page - page_head);
}

/* ------------------------------------------------------------------ nodes */

static int get_valid_node_allowed(int nid, nodemask_t *nodes_allowed)
{
	if (!node_isset(nid, *nodes_allowed))
		nid = next_node_in(nid, *nodes_allowed);
	return nid;
}

static int hstate_next_node_to_alloc(struct hstate *h, nodemask_t *nodes_allowed)
{
	int nid = get_valid_node_allowed(h->next_nid_to_alloc, nodes_allowed);

	h->next_nid_to_alloc = next_node_in(nid, *nodes_allowed);
	return nid;
}

static int hstate_next_node_to_free(struct hstate *h, nodemask_t *nodes_allowed)
{
	int nid = get_valid_node_allowed(h->next_nid_to_free, nodes_allowed);

	h->next_nid_to_free = next_node_in(nid, *nodes_allowed);
	return nid;
}

/* One try per allowed node, each taken from the cursor. */
#define for_each_node_mask_to_alloc(hs, nr_nodes, node, mask)                    \
	for ((nr_nodes) = (int)nodes_weight(*(mask));                             \
	     (nr_nodes) > 0 && (((node) = hstate_next_node_to_alloc((hs), (mask))), 1); \
	     (nr_nodes)--)
#define for_each_node_mask_to_free(hs, nr_nodes, node, mask)                     \
	for ((nr_nodes) = (int)nodes_weight(*(mask));                             \
	     (nr_nodes) > 0 && (((node) = hstate_next_node_to_free((hs), (mask))), 1); \
	     (nr_nodes)--)

gfp_t htlb_alloc_mask(struct hstate *h)
{
	/* Only 2 MiB pages can migrate. */
	if (hugepages_treat_as_movable || h->order == PMD_SHIFT - PAGE_SHIFT)
		return GFP_HIGHUSER_MOVABLE;
	return GFP_HIGHUSER;
}

/* ------------------------------------------------------------ page states */

static void enqueue_huge_page(struct hstate *h, struct page *page)
{
	int nid = page_to_nid(page);

	list_move(&page->lru, &h->hugepage_freelists[nid]);
	h->free_huge_pages++;
	h->free_huge_pages_node[nid]++;
}

struct page *dequeue_huge_page_node(struct hstate *h, int nid)
{
	struct page *page;

	list_for_each_entry(page, &h->hugepage_freelists[nid], lru) {
		/* Pages inside ranges being isolated stay where they are. */
		if (is_migrate_isolate(get_pageblock_migratetype(page)))
			continue;
		list_move(&page->lru, &h->hugepage_activelist);
		set_page_count(page, 1);
		h->free_huge_pages--;
		h->free_huge_pages_node[nid]--;
		return page;
	}
	return nullptr;
}

static void destroy_compound_gigantic_page(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	compound_mapcount_ptr(page)->set_relaxed(0);
	for (unsigned long i = 1; i < nr_pages; i++) {
		struct page *p = page + i;

		clear_compound_head(p);
		p->mapping = nullptr;
		set_page_count(p, 1);
	}
	set_compound_order(page, 0);
	__ClearPageHead(page);
}

void update_and_free_page(struct hstate *h, struct page *page)
{
	unsigned int nr = pages_per_huge_page(h);

	h->nr_huge_pages--;
	h->nr_huge_pages_node[page_to_nid(page)]--;
	for (unsigned int i = 0; i < nr; i++) {
		struct page *p = page + i;

		p->flags &= ~((1UL << PG_locked) | (1UL << PG_error) | (1UL << PG_referenced) |
			      (1UL << PG_dirty) | (1UL << PG_active) | (1UL << PG_private) |
			      (1UL << PG_writeback));
	}
	set_compound_page_dtor(page, NULL_COMPOUND_DTOR);
	set_page_count(page, 1);
	if (hstate_is_gigantic(h)) {
		destroy_compound_gigantic_page(page, h->order);
		free_contig_range(page_to_pfn(page), 1UL << h->order);
	} else {
		__free_pages(page, h->order);
	}
}

void free_huge_page(struct page *page)
{
	struct hstate *h = page_hstate(page);
	int nid = page_to_nid(page);
	struct hugepage_subpool *spool = (struct hugepage_subpool *)page_private(page);
	bool restore_reserve;

	set_page_private(page, 0);
	page->mapping = nullptr;
	BUG_ON(page_count(page));
	restore_reserve = PagePrivate(page);
	ClearPagePrivate(page);

	/* A subpool below its minimum takes the page back as a reservation. */
	if (hugepage_subpool_put_pages(spool, 1) == 0)
		restore_reserve = true;

	spin_lock(&hugetlb_lock);
	clear_page_huge_active(page);
	if (restore_reserve)
		h->resv_huge_pages++;

	if (h->surplus_huge_pages_node[nid]) {
		list_del(&page->lru);
		update_and_free_page(h, page);
		h->surplus_huge_pages--;
		h->surplus_huge_pages_node[nid]--;
	} else {
		enqueue_huge_page(h, page);
	}
	spin_unlock(&hugetlb_lock);
}

void prep_new_huge_page(struct hstate *h, struct page *page, int nid)
{
	INIT_LIST_HEAD(&page->lru);
	set_compound_page_dtor(page, HUGETLB_PAGE_DTOR);
	spin_lock(&hugetlb_lock);
	h->nr_huge_pages++;
	h->nr_huge_pages_node[nid]++;
	spin_unlock(&hugetlb_lock);
	/* The allocator's reference: dropping it files the page. */
	put_page(page);
}

void prep_compound_gigantic_page(struct page *page, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;

	set_compound_order(page, order);
	__ClearPageReserved(page);
	__SetPageHead(page);
	for (unsigned long i = 1; i < nr_pages; i++) {
		struct page *p = page + i;

		__ClearPageReserved(p);
		set_page_count(p, 0);
		set_compound_head(p, page);
	}
	compound_mapcount_ptr(page)->set_relaxed(-1);
}

static struct page *alloc_fresh_huge_page_node(struct hstate *h, int nid)
{
	return __alloc_pages_node(nid,
				  htlb_alloc_mask(h) | __GFP_COMP | __GFP_THISNODE | __GFP_REPEAT |
					  __GFP_NOWARN,
				  h->order);
}

int alloc_fresh_huge_page(struct hstate *h, nodemask_t *nodes_allowed)
{
	int nr_nodes, node;

	for_each_node_mask_to_alloc(h, nr_nodes, node, nodes_allowed) {
		struct page *page = alloc_fresh_huge_page_node(h, node);

		if (page) {
			prep_new_huge_page(h, page, node);
			count_vm_event(HTLB_BUDDY_PGALLOC);
			return 1;
		}
	}
	count_vm_event(HTLB_BUDDY_PGALLOC_FAIL);
	return 0;
}

/* ------------------------------------------------------- gigantic pages */

static bool pfn_range_valid_gigantic(struct zone *z, unsigned long start_pfn,
				     unsigned long nr_pages)
{
	for (unsigned long i = start_pfn; i < start_pfn + nr_pages; i++) {
		struct page *page;

		if (!pfn_valid(i))
			return false;
		page = pfn_to_page(i);
		if (page_zone(page) != z)
			return false;
		if (PageReserved(page))
			return false;
		if (page_count(page) > 0)
			return false;
		if (PageHuge(page))
			return false;
	}
	return true;
}

static struct page *alloc_gigantic_page(int nid, unsigned int order)
{
	unsigned long nr_pages = 1UL << order;
	struct zone *z = NODE_DATA(nid)->node_zones;

	for (; z - NODE_DATA(nid)->node_zones < MAX_NR_ZONES; z++) {
		unsigned long flags;
		unsigned long pfn;

		spin_lock_irqsave(&z->lock, flags);
		pfn = ALIGN(z->zone_start_pfn, nr_pages);
		while (zone_spans_pfn(z, pfn + nr_pages - 1)) {
			if (pfn_range_valid_gigantic(z, pfn, nr_pages)) {
				int ret;

				/* The range is taken with the zone free to move pages. */
				spin_unlock_irqrestore(&z->lock, flags);
				ret = alloc_contig_range(pfn, pfn + nr_pages, MIGRATE_MOVABLE);
				if (!ret)
					return pfn_to_page(pfn);
				spin_lock_irqsave(&z->lock, flags);
			}
			pfn += nr_pages;
		}
		spin_unlock_irqrestore(&z->lock, flags);
	}
	return nullptr;
}

bool alloc_fresh_gigantic_page(struct hstate *h, nodemask_t *nodes_allowed)
{
	int nr_nodes, node;

	for_each_node_mask_to_alloc(h, nr_nodes, node, nodes_allowed) {
		struct page *page = alloc_gigantic_page(node, h->order);

		if (page) {
			prep_compound_gigantic_page(page, h->order);
			prep_new_huge_page(h, page, node);
			return true;
		}
	}
	return false;
}

/* ---------------------------------------------------------- pool changes */

int free_pool_huge_page(struct hstate *h, nodemask_t *nodes_allowed, bool acct_surplus)
{
	int nr_nodes, node;

	for_each_node_mask_to_free(h, nr_nodes, node, nodes_allowed) {
		if ((!acct_surplus || h->surplus_huge_pages_node[node]) &&
		    !list_empty(&h->hugepage_freelists[node])) {
			struct page *page = list_first_entry(&h->hugepage_freelists[node],
							     struct page, lru);

			list_del(&page->lru);
			h->free_huge_pages--;
			h->free_huge_pages_node[node]--;
			if (acct_surplus) {
				h->surplus_huge_pages--;
				h->surplus_huge_pages_node[node]--;
			}
			update_and_free_page(h, page);
			return 1;
		}
	}
	return 0;
}

/* A surplus page for a user address, where the area's memory policy
 * places it. */
static struct page *alloc_buddy_huge_page_vma(struct hstate *h, gfp_t gfp,
					      struct vm_area_struct *vma, unsigned long addr)
{
	struct page *page;
	struct mempolicy *mpol;
	nodemask_t *nodemask;
	struct zonelist *zl;
	unsigned int cpuset_mems_cookie;

	do {
		cpuset_mems_cookie = read_mems_allowed_begin();
		zl = huge_zonelist(vma, addr, gfp, &mpol, &nodemask);
		page = __alloc_pages_nodemask(gfp, h->order, zl, nodemask);
		mpol_cond_put(mpol);
	} while (!page && read_mems_allowed_retry(cpuset_mems_cookie));
	return page;
}

struct page *__alloc_buddy_huge_page(struct hstate *h, struct vm_area_struct *vma,
				     unsigned long addr, int nid)
{
	struct page *page;
	gfp_t gfp;

	if (hstate_is_gigantic(h))
		return nullptr;

	/* Counted before the allocation so that racing callers cannot
	 * overshoot the limit. */
	spin_lock(&hugetlb_lock);
	if (h->surplus_huge_pages >= h->nr_overcommit_huge_pages) {
		spin_unlock(&hugetlb_lock);
		return nullptr;
	}
	h->nr_huge_pages++;
	h->surplus_huge_pages++;
	spin_unlock(&hugetlb_lock);

	gfp = htlb_alloc_mask(h) | __GFP_COMP | __GFP_REPEAT | __GFP_NOWARN;
	if (vma)
		page = alloc_buddy_huge_page_vma(h, gfp, vma, addr);
	else if (nid == NUMA_NO_NODE)
		page = alloc_pages_node(numa_mem_id(), gfp, h->order);
	else
		page = __alloc_pages_node(nid, gfp | __GFP_THISNODE, h->order);

	spin_lock(&hugetlb_lock);
	if (page) {
		int r_nid = page_to_nid(page);

		INIT_LIST_HEAD(&page->lru);
		set_compound_page_dtor(page, HUGETLB_PAGE_DTOR);
		h->nr_huge_pages_node[r_nid]++;
		h->surplus_huge_pages_node[r_nid]++;
		__count_vm_event(HTLB_BUDDY_PGALLOC);
	} else {
		h->nr_huge_pages--;
		h->surplus_huge_pages--;
		__count_vm_event(HTLB_BUDDY_PGALLOC_FAIL);
	}
	spin_unlock(&hugetlb_lock);
	return page;
}

/* Gathers surplus pages so that delta more pages can be reserved;
 * hugetlb_lock held, dropped around the allocations. */
static int gather_surplus_pages(struct hstate *h, int delta) __no_thread_safety_analysis
{
	LIST_HEAD(surplus_list);
	struct page *page, *tmp;
	int ret, i;
	int needed, allocated;
	bool alloc_ok = true;

	needed = (int)(h->resv_huge_pages + delta) - (int)h->free_huge_pages;
	if (needed <= 0) {
		h->resv_huge_pages += delta;
		return 0;
	}

	allocated = 0;
	ret = -ENOMEM;
retry:
	spin_unlock(&hugetlb_lock);
	for (i = 0; i < needed; i++) {
		page = __alloc_buddy_huge_page(h, nullptr, (unsigned long)-1, NUMA_NO_NODE);
		if (!page) {
			alloc_ok = false;
			break;
		}
		list_add(&page->lru, &surplus_list);
	}
	allocated += i;

	/* Others may have freed or taken pages meanwhile. */
	spin_lock(&hugetlb_lock);
	needed = (int)(h->resv_huge_pages + delta) - (int)(h->free_huge_pages + allocated);
	if (needed > 0) {
		if (alloc_ok)
			goto retry;
		goto free;
	}

	h->resv_huge_pages += delta;
	ret = 0;

	/* The pages the reservation needs join the free lists. */
	needed += allocated;
	list_for_each_entry_safe(page, tmp, &surplus_list, lru) {
		if ((--needed) < 0)
			break;
		/* The allocator's reference goes without freeing the page. */
		put_page_testzero(page);
		enqueue_huge_page(h, page);
	}
free:
	spin_unlock(&hugetlb_lock);
	list_for_each_entry_safe(page, tmp, &surplus_list, lru) {
		list_del_init(&page->lru);
		put_page(page);
	}
	spin_lock(&hugetlb_lock);
	return ret;
}

void return_unused_surplus_pages(struct hstate *h, unsigned long unused_resv_pages)
{
	unsigned long nr_pages;

	if (!hstate_is_gigantic(h)) {
		nr_pages = min(unused_resv_pages, h->surplus_huge_pages);
		while (nr_pages--) {
			h->resv_huge_pages--;
			unused_resv_pages--;
			if (!free_pool_huge_page(h, &node_states[N_MEMORY], true))
				break;
			__cond_resched_lock(&hugetlb_lock);
		}
	}
	/* The full amount goes, even where fewer pages could be freed. */
	h->resv_huge_pages -= unused_resv_pages;
}

static unsigned int cpuset_mems_nr(unsigned int *array)
{
	unsigned int nr = 0;
	int node;

	for_each_node_mask(node, node_states[N_MEMORY])
		nr += array[node];
	return nr;
}

int hugetlb_acct_memory(struct hstate *h, long delta)
{
	int ret = -ENOMEM;

	spin_lock(&hugetlb_lock);
	if (delta > 0) {
		if (gather_surplus_pages(h, (int)delta) < 0)
			goto out;
		/* Processor sets do not restrict memory here: every node with
		 * memory is allowed. */
		if ((unsigned long)delta > cpuset_mems_nr(h->free_huge_pages_node)) {
			return_unused_surplus_pages(h, (unsigned long)delta);
			goto out;
		}
	}
	ret = 0;
	if (delta < 0)
		return_unused_surplus_pages(h, (unsigned long)-delta);
out:
	spin_unlock(&hugetlb_lock);
	return ret;
}

/* Counts one surplus page of an allowed node as persistent (delta -1) or
 * one persistent page as surplus (delta 1). */
static int adjust_pool_surplus(struct hstate *h, nodemask_t *nodes_allowed, int delta)
{
	int nr_nodes, node;

	if (delta < 0) {
		for_each_node_mask_to_alloc(h, nr_nodes, node, nodes_allowed) {
			if (h->surplus_huge_pages_node[node])
				goto found;
		}
	} else {
		for_each_node_mask_to_free(h, nr_nodes, node, nodes_allowed) {
			if (h->surplus_huge_pages_node[node] < h->nr_huge_pages_node[node])
				goto found;
		}
	}
	return 0;
found:
	h->surplus_huge_pages += delta;
	h->surplus_huge_pages_node[node] += delta;
	return 1;
}

unsigned long set_max_huge_pages(struct hstate *h, unsigned long count, nodemask_t *nodes_allowed)
{
	unsigned long min_count, ret;

	spin_lock(&hugetlb_lock);
	/* Surplus pages in use become persistent before any page is added. */
	while (h->surplus_huge_pages && count > persistent_huge_pages(h)) {
		if (!adjust_pool_surplus(h, nodes_allowed, -1))
			break;
	}

	while (count > persistent_huge_pages(h)) {
		bool ok;

		spin_unlock(&hugetlb_lock);
		cond_resched();
		if (hstate_is_gigantic(h))
			ok = alloc_fresh_gigantic_page(h, nodes_allowed);
		else
			ok = alloc_fresh_huge_page(h, nodes_allowed);
		spin_lock(&hugetlb_lock);
		if (!ok)
			goto out;
		if (signal_pending(current))
			goto out;
	}

	/* Pages in use or promised stay; the rest of the excess becomes
	 * surplus and leaves as it is freed. */
	min_count = h->resv_huge_pages + h->nr_huge_pages - h->free_huge_pages;
	if (count > min_count)
		min_count = count;
	while (min_count < persistent_huge_pages(h)) {
		if (!free_pool_huge_page(h, nodes_allowed, false))
			break;
		__cond_resched_lock(&hugetlb_lock);
	}
	while (count < persistent_huge_pages(h)) {
		if (!adjust_pool_surplus(h, nodes_allowed, 1))
			break;
	}
out:
	ret = persistent_huge_pages(h);
	spin_unlock(&hugetlb_lock);
	return ret;
}

/* --------------------------------------------------- mobility services */

int dissolve_free_huge_pages(unsigned long start_pfn, unsigned long end_pfn)
{
	int rc = 0;

	if (!boot_cpu_has(X86_FEATURE_PSE))
		return 0;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += 1UL << minimum_order) {
		struct page *page = pfn_to_page(pfn);
		struct page *head;

		if (!PageHuge(page) || page_count(compound_head(page)))
			continue;
		spin_lock(&hugetlb_lock);
		head = compound_head(page);
		if (PageHuge(page) && !page_count(head)) {
			struct hstate *h = page_hstate(head);
			int nid = page_to_nid(head);

			/* Every free page is promised: none may go. */
			if (h->free_huge_pages == h->resv_huge_pages) {
				rc = -EBUSY;
			} else {
				list_del(&head->lru);
				h->free_huge_pages--;
				h->free_huge_pages_node[nid]--;
				h->max_huge_pages--;
				update_and_free_page(h, head);
			}
		}
		spin_unlock(&hugetlb_lock);
		if (rc)
			break;
	}
	return rc;
}

bool isolate_huge_page(struct page *page, struct list_head *list)
{
	bool ret = true;

	spin_lock(&hugetlb_lock);
	if (!page_huge_active(page) || !get_page_unless_zero(page)) {
		ret = false;
		goto unlock;
	}
	clear_page_huge_active(page);
	list_move_tail(&page->lru, list);
unlock:
	spin_unlock(&hugetlb_lock);
	return ret;
}

void putback_active_hugepage(struct page *page)
{
	spin_lock(&hugetlb_lock);
	set_page_huge_active(page);
	list_move_tail(&page->lru, &(page_hstate(page))->hugepage_activelist);
	spin_unlock(&hugetlb_lock);
	put_page(page);
}

int dequeue_hwpoisoned_huge_page(struct page *page)
{
	struct hstate *h = page_hstate(page);
	int nid = page_to_nid(page);
	int ret = -EBUSY;

	spin_lock(&hugetlb_lock);
	if (!page_huge_active(page) && !page_count(page)) {
		/* Kept off every list, its lru pointing at itself. */
		list_del_init(&page->lru);
		set_page_count(page, 1);
		h->free_huge_pages--;
		h->free_huge_pages_node[nid]--;
		ret = 0;
	}
	spin_unlock(&hugetlb_lock);
	return ret;
}

KOVRA_END_DECLS
