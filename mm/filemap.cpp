/*
 * The page cache core: a mapping's radix tree of pages and exceptional
 * entries, lock-free lookups with speculative references, insertion,
 * deletion and replacement of pages, and the page lock and page waits.
 *
 * Lookups never take tree_lock.  A reader takes its reference with an
 * increment that fails on a zero count (the page is being freed), then
 * checks that the slot still holds the same page: a page may be freed and
 * reused between reading the slot and taking the reference, and only the
 * re-check tells.  Tree nodes are freed after a grace period, so a slot
 * read under RCU stays valid memory.
 *
 * Lock order: mmap_sem and i_mmap_rwsem, then the page lock, then
 * tree_lock (always with interrupts off: writeback completion clears tags
 * from interrupt context), with private_lock inside the page lock.
 */
#include <kovra/pagemap.h>
#include <kovra/dax.h>
#include <kovra/backing-dev.h>
#include <kovra/bug.h>
#include <kovra/buffer_head.h>
#include <kovra/cpuset.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/hugetlb.h>
#include <kovra/kernel.h>
#include <kovra/list_lru.h>
#include <kovra/memcontrol.h>
#include <kovra/mm.h>
#include <kovra/mmdebug.h>
#include <kovra/printk.h>
#include <kovra/sched.h>
#include <kovra/shmem_fs.h>
#include <kovra/swap.h>
#include <kovra/taint.h>
#include <kovra/trace_events.h>
#include <kovra/vmstat.h>
#include <kovra/wait_bit.h>
#include <kovra/writeback.h>

/* The page count of a page-cache tree node sits in the low bits of its
 * count, the shadow entries above them in units of one shadow. */
#define NODE_PAGES_MASK		0x7fu

/* Walks the slots of the chunks from start with the iteration flags. */
#define for_each_slot_flags(slot, root, iter, start, flags)                  \
	for (slot = radix_tree_iter_init(iter, start);                      \
	     slot || (slot = radix_tree_next_chunk(root, iter, flags));     \
	     slot = radix_tree_next_slot(slot, iter, flags))

KOVRA_BEGIN_DECLS

static unsigned int node_pages(const struct radix_tree_node *node)
{
	return node->count & NODE_PAGES_MASK;
}

static unsigned int node_shadows(const struct radix_tree_node *node)
{
	return node->count / NODE_SHADOW_UNIT;
}

/* Sub-pages a page covers in the tree: 512 for a transparent huge page. */
static unsigned int cache_nr_pages(struct page *page)
{
	if (PageHead(page) && !PageHuge(page))
		return 1U << compound_order(page);
	return 1;
}

/* ------------------------------------------------------- lookup */

void *find_get_entry(struct address_space *mapping, unsigned long index)
{
	struct page *head, *page;
	void **pagep;

	rcu_read_lock();
repeat:
	page = nullptr;
	pagep = radix_tree_lookup_slot(&mapping->page_tree, index);
	if (pagep) {
		page = (struct page *)radix_tree_deref_slot(pagep);
		if (unlikely(!page))
			goto out;
		if (radix_tree_exception(page)) {
			if (radix_tree_deref_retry(page))
				goto repeat;
			/* A shadow, swap or direct-access entry: no reference. */
			goto out;
		}
		head = compound_head(page);
		if (!page_cache_get_speculative(head))
			goto repeat;
		/* Split meanwhile, or freed and reused elsewhere. */
		if (unlikely(compound_head(page) != head) || unlikely(page != *pagep)) {
			put_page(head);
			goto repeat;
		}
	}
out:
	rcu_read_unlock();
	return page;
}
EXPORT_SYMBOL(find_get_entry);

void *find_lock_entry(struct address_space *mapping, unsigned long index)
{
	struct page *page;

repeat:
	page = (struct page *)find_get_entry(mapping, index);
	if (page && !radix_tree_exception(page)) {
		lock_page(page);
		if (unlikely(page_mapping(page) != mapping)) {
			unlock_page(page);
			put_page(page);
			goto repeat;
		}
	}
	return page;
}
EXPORT_SYMBOL(find_lock_entry);

struct page *pagecache_get_page(struct address_space *mapping, unsigned long index,
				int cache_get_flags, gfp_t gfp)
{
	struct page *page;
	int err;

repeat:
	page = (struct page *)find_get_entry(mapping, index);
	if (radix_tree_exceptional_entry(page))
		page = nullptr;
	if (!page)
		goto no_page;

	if (cache_get_flags & CACHE_GET_LOCK) {
		if (cache_get_flags & CACHE_GET_NOWAIT) {
			if (!trylock_page(page)) {
				put_page(page);
				return nullptr;
			}
		} else {
			cond_resched();
			lock_page(page);
		}
		/* Truncated while we waited for the lock. */
		if (unlikely(page->mapping != mapping)) {
			unlock_page(page);
			put_page(page);
			goto repeat;
		}
	}
	if (cache_get_flags & CACHE_GET_ACCESSED)
		mark_page_accessed(page);
	return page;

no_page:
	if (!(cache_get_flags & CACHE_GET_CREATE))
		return nullptr;

	if ((cache_get_flags & CACHE_GET_WRITE) && mapping->host &&
	    !(bdi_capabilities(inode_to_bdi(mapping->host)) & BDI_CAP_NO_DIRTY_ACCT))
		gfp |= __GFP_WRITE;
	if (cache_get_flags & CACHE_GET_NOFS)
		gfp &= ~__GFP_FS;

	page = __page_cache_alloc(gfp);
	if (!page)
		return nullptr;

	/* A new page is always handed back locked. */
	if (WARN_ON_ONCE(!(cache_get_flags & CACHE_GET_LOCK)))
		cache_get_flags |= CACHE_GET_LOCK;

	if (cache_get_flags & CACHE_GET_ACCESSED)
		__SetPageReferenced(page);

	err = add_to_page_cache_lru(page, mapping, index, gfp & GFP_RECLAIM_BEHAVIOUR_MASK);
	if (unlikely(err)) {
		put_page(page);
		if (err == -EEXIST)
			goto repeat;
		return nullptr;
	}
	return page;
}
EXPORT_SYMBOL(pagecache_get_page);

struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index,
					 unsigned int flags)
{
	int cache_get_flags = CACHE_GET_LOCK | CACHE_GET_WRITE | CACHE_GET_CREATE;
	struct page *page;

	if (flags & WRITE_BEGIN_NOFS)
		cache_get_flags |= CACHE_GET_NOFS;

	page = pagecache_get_page(mapping, index, cache_get_flags, mapping_gfp_mask(mapping));
	if (page)
		wait_for_stable_page(page);
	return page;
}
EXPORT_SYMBOL(grab_cache_page_write_begin);

/*
 * The batch lookups.  take_entry reads one slot for them: null to skip
 * the slot, RADIX_TREE_RETRY to look the chunk up again from its index,
 * else the entry (a page with a reference taken).  A page whose reference
 * cannot be taken is read again from the same slot.
 */
static void *take_entry(void **slot, bool want_exceptional)
{
	struct page *head, *page;

repeat:
	page = (struct page *)radix_tree_deref_slot(slot);
	if (unlikely(!page))
		return nullptr;
	if (radix_tree_exception(page)) {
		if (radix_tree_deref_retry(page))
			return RADIX_TREE_RETRY;
		/* Tagged and plain page walks skip shadow and swap entries:
		 * reclaim may have evicted a page between the tag scan and
		 * the slot read. */
		return want_exceptional ? page : nullptr;
	}
	head = compound_head(page);
	if (!page_cache_get_speculative(head))
		goto repeat;
	if (unlikely(compound_head(page) != head) || unlikely(page != *slot)) {
		put_page(head);
		goto repeat;
	}
	return page;
}

static unsigned int gang_entries(struct address_space *mapping, unsigned long start,
				 unsigned int nr, void **entries, unsigned long *indices,
				 unsigned int iter_flags, bool want_exceptional)
{
	struct radix_tree_iter iter;
	unsigned int ret = 0;
	void **slot;

	if (!nr)
		return 0;

	rcu_read_lock();
	for_each_slot_flags(slot, &mapping->page_tree, &iter, start, iter_flags) {
		void *entry = take_entry(slot, want_exceptional);

		if (entry == RADIX_TREE_RETRY) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (!entry)
			continue;
		if (indices)
			indices[ret] = iter.index;
		entries[ret] = entry;
		if (++ret == nr)
			break;
	}
	rcu_read_unlock();
	return ret;
}

unsigned int find_get_entries(struct address_space *mapping, unsigned long start,
			      unsigned int nr_entries, void **entries, unsigned long *indices)
{
	return gang_entries(mapping, start, nr_entries, entries, indices, 0, true);
}

unsigned int find_get_pages(struct address_space *mapping, unsigned long start,
			    unsigned int nr_pages, struct page **pages)
{
	return gang_entries(mapping, start, nr_pages, (void **)pages, nullptr, 0, false);
}

unsigned int find_get_pages_contig(struct address_space *mapping, unsigned long index,
				   unsigned int nr_pages, struct page **pages)
{
	struct radix_tree_iter iter;
	unsigned int ret = 0;
	void **slot;

	if (!nr_pages)
		return 0;

	rcu_read_lock();
	for_each_slot_flags(slot, &mapping->page_tree, &iter, index,
				       RADIX_TREE_ITER_CONTIG) {
		struct page *page = (struct page *)radix_tree_deref_slot(slot);

		if (unlikely(!page))
			break;
		if (radix_tree_exception(page)) {
			if (radix_tree_deref_retry(page)) {
				slot = radix_tree_iter_retry(&iter);
				continue;
			}
			/* An evicted page ends the run like a hole. */
			break;
		}
		page = (struct page *)take_entry(slot, false);
		if (page == RADIX_TREE_RETRY) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (!page)
			break;
		/* Truncated, or freed and reused at another index. */
		if (page->mapping == nullptr || page->index != iter.index) {
			put_page(page);
			break;
		}
		pages[ret] = page;
		if (++ret == nr_pages)
			break;
	}
	rcu_read_unlock();
	return ret;
}
EXPORT_SYMBOL(find_get_pages_contig);

unsigned int find_get_pages_tag(struct address_space *mapping, unsigned long *index, int tag,
				unsigned int nr_pages, struct page **pages)
{
	unsigned int ret = gang_entries(mapping, *index, nr_pages, (void **)pages, nullptr,
					RADIX_TREE_ITER_TAGGED | (unsigned int)tag, false);

	if (ret)
		*index = pages[ret - 1]->index + 1;
	return ret;
}
EXPORT_SYMBOL(find_get_pages_tag);

unsigned int find_get_entries_tag(struct address_space *mapping, unsigned long start, int tag,
				  unsigned int nr_entries, void **entries, unsigned long *indices)
{
	return gang_entries(mapping, start, nr_entries, entries, indices,
			    RADIX_TREE_ITER_TAGGED | (unsigned int)tag, true);
}
EXPORT_SYMBOL(find_get_entries_tag);

static bool slot_is_hole(struct address_space *mapping, unsigned long index)
{
	void *entry = radix_tree_lookup(&mapping->page_tree, index);

	return !entry || radix_tree_exceptional_entry(entry);
}

unsigned long page_cache_next_hole(struct address_space *mapping, unsigned long index,
				   unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (slot_is_hole(mapping, index))
			break;
		index++;
		if (index == 0)
			break;
	}
	return index;
}
EXPORT_SYMBOL(page_cache_next_hole);

unsigned long page_cache_prev_hole(struct address_space *mapping, unsigned long index,
				   unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (slot_is_hole(mapping, index))
			break;
		index--;
		if (index == ULONG_MAX)
			break;
	}
	return index;
}
EXPORT_SYMBOL(page_cache_prev_hole);

/* ------------------------------------------------------- allocation */

struct page *__page_cache_alloc(gfp_t gfp)
{
	if (cpuset_do_page_mem_spread()) {
		struct page *page;
		unsigned int seq;

		do {
			int nid;

			seq = read_mems_allowed_begin();
			nid = cpuset_mem_spread_node();
			page = __alloc_pages_node(nid, gfp, 0);
		} while (!page && read_mems_allowed_retry(seq));
		return page;
	}
	return alloc_pages(gfp, 0);
}
EXPORT_SYMBOL(__page_cache_alloc);

/* ------------------------------------------------------- insertion */

/* A node that keeps only shadow entries goes on the shadow-node list for
 * the shrinker; one that gains a page or loses its last shadow leaves it. */
static void shadow_node_update(struct address_space *mapping, struct radix_tree_node *node)
{
	if (dax_mapping(mapping))
		return;
	if (!node_pages(node) && node_shadows(node)) {
		if (list_empty(&node->private_list)) {
			node->private_data = mapping;
			list_lru_add(&workingset_shadow_nodes, &node->private_list);
		}
	} else if (!list_empty(&node->private_list)) {
		list_lru_del(&workingset_shadow_nodes, &node->private_list);
	}
}

static int page_cache_tree_insert(struct address_space *mapping, struct page *page,
				  void **shadowp)
	__must_hold(mapping->tree_lock)
{
	struct radix_tree_node *node;
	void **slot;
	int error;

	error = __radix_tree_create(&mapping->page_tree, page->index, 0, &node, &slot);
	if (error)
		return error;
	if (*slot) {
		void *p = radix_tree_deref_slot_protected(slot);

		if (!radix_tree_exceptional_entry(p))
			return -EEXIST;

		mapping->nrexceptional--;
		if (!dax_mapping(mapping)) {
			if (shadowp)
				*shadowp = p;
			if (node)
				node->count -= NODE_SHADOW_UNIT;
		} else {
			/* Only the empty locked entry of a hole being filled may
			 * be replaced by a page. */
			WARN_ON_ONCE((unsigned long)p != 6);
			if (node)
				node->count--;
			dax_wake_mapping_entry_waiter(mapping, page->index, p, true);
		}
	}
	radix_tree_replace_slot(slot, page);
	mapping->nrpages++;
	if (node) {
		node->count++;
		shadow_node_update(mapping, node);
	}
	return 0;
}

static int __add_to_page_cache_locked(struct page *page, struct address_space *mapping,
				      unsigned long index, gfp_t gfp, void **shadowp)
{
	bool huge = PageHuge(page);
	struct mem_cgroup *memcg = nullptr;
	int error;

	BUG_ON(!PageLocked(page));

	if (!huge) {
		error = mem_cgroup_try_charge(page, current->mm, gfp, &memcg, false);
		if (error)
			return error;
	}

	error = radix_tree_maybe_preload(gfp & ~__GFP_HIGHMEM);
	if (error) {
		if (!huge)
			mem_cgroup_cancel_charge(page, memcg, false);
		return error;
	}

	get_page(page);
	page->mapping = mapping;
	page->index = index;

	spin_lock_irq(&mapping->tree_lock);
	error = page_cache_tree_insert(mapping, page, shadowp);
	radix_tree_preload_end();
	if (unlikely(error))
		goto err_insert;

	if (!huge)
		__inc_node_page_state(page, NR_FILE_PAGES);
	spin_unlock_irq(&mapping->tree_lock);
	if (!huge)
		mem_cgroup_commit_charge(page, memcg, false, false);
	trace_mm_filemap_add_to_page_cache(page);
	return 0;

err_insert:
	page->mapping = nullptr;
	spin_unlock_irq(&mapping->tree_lock);
	if (!huge)
		mem_cgroup_cancel_charge(page, memcg, false);
	put_page(page);
	return error;
}

int add_to_page_cache_locked(struct page *page, struct address_space *mapping,
			     unsigned long index, gfp_t gfp)
{
	return __add_to_page_cache_locked(page, mapping, index, gfp, nullptr);
}
EXPORT_SYMBOL(add_to_page_cache_locked);

int add_to_page_cache_lru(struct page *page, struct address_space *mapping, unsigned long index,
			  gfp_t gfp)
{
	void *shadow = nullptr;
	int ret;

	/* Nobody else sees the page yet. */
	__SetPageLocked(page);
	ret = __add_to_page_cache_locked(page, mapping, index, gfp, &shadow);
	if (unlikely(ret)) {
		__ClearPageLocked(page);
		return ret;
	}
	/* A page created for writing never counts as a refault. */
	if (!(gfp & __GFP_WRITE) && shadow && workingset_refault(shadow)) {
		SetPageActive(page);
		workingset_activation(page);
	} else {
		ClearPageActive(page);
	}
	lru_cache_add(page);
	return 0;
}
EXPORT_SYMBOL_GPL(add_to_page_cache_lru);

/* ------------------------------------------------------- deletion */

static void page_cache_tree_delete(struct address_space *mapping, struct page *page,
				   void *shadow)
	__must_hold(mapping->tree_lock)
{
	unsigned int nr = PageHuge(page) ? 1 : cache_nr_pages(page);

	BUG_ON(!PageLocked(page));
	BUG_ON(PageTail(page));

	for (unsigned int i = 0; i < nr; i++) {
		struct radix_tree_node *node;
		void **slot;

		__radix_tree_lookup(&mapping->page_tree, page->index + i, &node, &slot);
		BUG_ON(!node && nr != 1);

		radix_tree_clear_tags(&mapping->page_tree, node, slot);

		if (!node) {
			/* An entry in the root word never becomes a shadow: a
			 * lone shadow could not be found by the shrinker. */
			shadow = nullptr;
			rcu_assign_pointer(*slot, shadow);
			break;
		}
		rcu_assign_pointer(*slot, shadow);

		node->count--;
		if (shadow) {
			node->count += NODE_SHADOW_UNIT;
		} else if (__radix_tree_delete_node(&mapping->page_tree, node)) {
			continue;
		}
		shadow_node_update(mapping, node);
	}

	/* Shadows are counted before pages go, so that the final truncation,
	 * which reads nrpages and then nrexceptional, never sees both at 0
	 * while a shadow exists. */
	if (shadow) {
		mapping->nrexceptional += nr;
		__atomic_thread_fence(__ATOMIC_RELEASE);
	}
	mapping->nrpages -= nr;
}

/* __delete_from_page_cache's caller holds the tree_lock of the page's
 * mapping, taken through its own pointer to the mapping: the analysis
 * cannot tie that to page->mapping, so this states it. */
static inline void page_mapping_tree_held(struct address_space *mapping)
	__asserts_held(mapping->tree_lock) __no_thread_safety_analysis
{
}

void __delete_from_page_cache(struct page *page, void *shadow)
{
	struct address_space *mapping = page->mapping;
	unsigned int nr = cache_nr_pages(page);

	trace_mm_filemap_delete_from_page_cache(page);

	if (unlikely(page_mapped(page))) {
		pr_alert("BUG: Bad page cache in process %s  pfn:%05lx\n", current->comm,
			 page_to_pfn(page));
		__dump_page(page, "still mapped when deleted");
		dump_stack();
		add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);

		/* The areas are gone at eviction: the map count would only
		 * keep the page from ever being freed. */
		if (mapping_exiting(mapping) && page_count(page) >= page_mapcount(page) + 2) {
			int mapcount = page_mapcount(page);

			page_mapcount_reset(page);
			page_ref_add(page, -mapcount);
		}
	}

	page_mapping_tree_held(mapping);
	page_cache_tree_delete(mapping, page, shadow);

	page->mapping = nullptr;

	if (!PageHuge(page)) {
		__mod_node_page_state(page_pgdat(page), NR_FILE_PAGES, -(long)nr);
		if (PageSwapBacked(page)) {
			__mod_node_page_state(page_pgdat(page), NR_SHMEM, -(long)nr);
			if (nr > 1)
				__dec_node_page_state(page, NR_SHMEM_THPS);
		}
	}

	/* Whoever deletes a page cleans it first; a dirty one here would
	 * leave its dirty accounting behind. */
	if (WARN_ON_ONCE(PageDirty(page)))
		account_page_cleaned(page, mapping);
}

void delete_from_page_cache(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	void (*freepage)(struct page *);
	unsigned long flags;

	BUG_ON(!PageLocked(page));

	freepage = mapping->a_ops->freepage;

	spin_lock_irqsave(&mapping->tree_lock, flags);
	__delete_from_page_cache(page, nullptr);
	spin_unlock_irqrestore(&mapping->tree_lock, flags);

	if (freepage)
		freepage(page);

	if (PageHead(page) && !PageHuge(page)) {
		page_ref_add(page, -(int)cache_nr_pages(page));
	} else {
		put_page(page);
	}
}
EXPORT_SYMBOL(delete_from_page_cache);

int replace_page_cache_page(struct page *old, struct page *new_, gfp_t gfp)
{
	struct address_space *mapping = old->mapping;
	void (*freepage)(struct page *);
	unsigned long flags;
	int error;

	BUG_ON(!PageLocked(old));
	BUG_ON(!PageLocked(new_));
	BUG_ON(new_->mapping);

	error = radix_tree_preload(gfp & ~__GFP_HIGHMEM);
	if (error)
		return error;

	freepage = mapping->a_ops->freepage;

	get_page(new_);
	new_->mapping = mapping;
	new_->index = old->index;

	spin_lock_irqsave(&mapping->tree_lock, flags);
	__delete_from_page_cache(old, nullptr);
	error = page_cache_tree_insert(mapping, new_, nullptr);
	BUG_ON(error);

	if (!PageHuge(new_)) {
		__inc_node_page_state(new_, NR_FILE_PAGES);
		if (PageSwapBacked(new_))
			__inc_node_page_state(new_, NR_SHMEM);
	}
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
	radix_tree_preload_end();

	mem_cgroup_migrate(old, new_);
	if (freepage)
		freepage(old);
	put_page(old);
	return 0;
}
EXPORT_SYMBOL_GPL(replace_page_cache_page);

int try_to_release_page(struct page *page, gfp_t gfp)
{
	struct address_space *mapping = page->mapping;

	BUG_ON(!PageLocked(page));
	if (PageWriteback(page))
		return 0;
	if (mapping && mapping->a_ops->releasepage)
		return mapping->a_ops->releasepage(page, gfp);
	return try_to_free_buffers(page);
}
EXPORT_SYMBOL(try_to_release_page);

int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
			  unsigned len, unsigned flags, struct page **pagep, void **fsdata)
{
	return mapping->a_ops->write_begin(file, mapping, pos, len, flags, pagep, fsdata);
}
EXPORT_SYMBOL(pagecache_write_begin);

int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos,
			unsigned len, unsigned copied, struct page *page, void *fsdata)
{
	return mapping->a_ops->write_end(file, mapping, pos, len, copied, page, fsdata);
}
EXPORT_SYMBOL(pagecache_write_end);

KOVRA_END_DECLS
