/*
 * Same-page merging: the scan and its trees.
 *
 * ksmd walks the registered address spaces page by page.  Each anonymous
 * page in a mergeable area has an rmap_item; a page whose checksum held
 * since the last visit is looked for in the stable tree (KSM pages, kept
 * across passes) and then in the unstable tree (candidates of this pass,
 * not write-protected, so simply forgotten at the end of a pass).  Both
 * trees are ordered by page contents.  A stable node records its page by
 * frame number, so that a node whose page moved or went away is noticed
 * (and pruned) the first time anyone looks it up.
 */
#include <kovra/ksm.h>
#include <kovra/kernel.h>
#include <kovra/bitops.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/gup.h>
#include <kovra/hash.h>
#include <kovra/highmem.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/jhash.h>
#include <kovra/jiffies.h>
#include <kovra/kobject.h>
#include <kovra/kstrtox.h>
#include <kovra/kthread.h>
#include <kovra/freezer.h>
#include <kovra/list.h>
#include <kovra/memory.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mm_util.h>
#include <kovra/mmu_notifier.h>
#include <kovra/mmzone.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/rbtree.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/sysfs.h>
#include <kovra/timer.h>
#include <kovra/wait.h>
#include <kovra/wait_bit.h>
#include <asm/pgtable.h>
#include <uapi/kovra/mman.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

/* One KSM page. */
struct stable_node {
	union {
		struct rb_node node;	/* in a stable tree */
		struct {		/* on migrate_nodes */
			struct list_head *head;
			struct list_head list;
		};
	};
	struct hlist_head hlist;	/* the rmap_items that map it */
	unsigned long kpfn;
	int nid;
};

/* One scanned virtual page of one address space. */
struct rmap_item {
	struct rmap_item *rmap_list;
	union {
		struct anon_vma *anon_vma;	/* while in the stable tree */
		int nid;			/* whose unstable tree holds it */
	};
	struct mm_struct *mm;
	unsigned long address;		/* page address | flags | sequence bits */
	unsigned int oldchecksum;
	union {
		struct rb_node node;	/* in the unstable tree */
		struct {		/* in a stable node's list */
			struct stable_node *head;
			struct hlist_node hlist;
		};
	};
};

/* khugepaged has a record of the same name: this one is private. */
namespace {

/* One registered address space. */
struct mm_slot {
	struct hlist_node link;
	struct list_head mm_list;
	struct rmap_item *rmap_list;
	struct mm_struct *mm;
};

} /* namespace */

/* The scan cursor. */
struct ksm_scan {
	struct mm_slot *mm_slot;
	unsigned long address;
	struct rmap_item **rmap_list;
	unsigned long seqnr;
};

static_assert(sizeof(struct rmap_item) == 64);
static_assert(sizeof(struct stable_node) == 48);
static_assert(sizeof(struct mm_slot) == 48);

#define SEQNR_MASK	0x0ffUL
#define UNSTABLE_FLAG	0x100UL
#define STABLE_FLAG	0x200UL

#define KSM_SLOTS_HASH_BITS 10

static struct hlist_head mm_slots_hash[1 << KSM_SLOTS_HASH_BITS];

static struct mm_slot ksm_mm_head = {
	.link = { nullptr, nullptr },
	.mm_list = LIST_HEAD_INIT(ksm_mm_head.mm_list),
	.rmap_list = nullptr,
	.mm = nullptr,
};
static struct ksm_scan ksm_scan = {
	.mm_slot = &ksm_mm_head,
	.address = 0,
	.rmap_list = nullptr,
	.seqnr = 0,
};

static struct kmem_cache *rmap_item_cache;
static struct kmem_cache *stable_node_cache;
static struct kmem_cache *mm_slot_cache;

unsigned long ksm_pages_shared;
unsigned long ksm_pages_sharing;
unsigned long ksm_pages_unshared;
unsigned long ksm_rmap_items;

unsigned int ksm_thread_pages_to_scan = 100;
unsigned int ksm_thread_sleep_millisecs = 20;
unsigned int ksm_merge_across_nodes = 1;
static int ksm_nr_node_ids = 1;
unsigned long ksm_run = KSM_RUN_STOP;

/* One tree of each kind while merging across nodes; an array of one per
 * node after the first switch away from that. */
static struct rb_root one_stable_tree[1] = { RB_ROOT };
static struct rb_root one_unstable_tree[1] = { RB_ROOT };
static struct rb_root *root_stable_tree = one_stable_tree;
static struct rb_root *root_unstable_tree = one_unstable_tree;

/* Stable nodes whose page went to another node's tree, or that were
 * displaced: still walkable, no longer found by contents. */
static LIST_HEAD(migrate_nodes);

DEFINE_MUTEX(ksm_thread_mutex);
static DEFINE_SPINLOCK(ksm_mmlist_lock);
static DECLARE_WAIT_QUEUE_HEAD(ksm_thread_wait);

static void wait_while_offlining(void) __no_thread_safety_analysis;

/* ------------------------------------------------------------ records */

static struct rmap_item *alloc_rmap_item(void)
{
	struct rmap_item *item = (struct rmap_item *)kmem_cache_zalloc(
		rmap_item_cache, GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);

	if (item)
		ksm_rmap_items++;
	return item;
}

static void free_rmap_item(struct rmap_item *item)
{
	ksm_rmap_items--;
	item->mm = nullptr;	/* debug aid for a stale pointer */
	kmem_cache_free(rmap_item_cache, item);
}

static struct stable_node *alloc_stable_node(void)
{
	/* Allocated while a merged page waits for its node: may dip into
	 * the reserves rather than leave the page outside the tree. */
	return (struct stable_node *)kmem_cache_alloc(stable_node_cache, GFP_KERNEL | __GFP_HIGH);
}

static void free_stable_node(struct stable_node *node)
{
	kmem_cache_free(stable_node_cache, node);
}

static struct mm_slot *alloc_mm_slot(void)
{
	if (!mm_slot_cache)
		return nullptr;
	return (struct mm_slot *)kmem_cache_zalloc(mm_slot_cache, GFP_KERNEL);
}

static void free_mm_slot(struct mm_slot *slot)
{
	kmem_cache_free(mm_slot_cache, slot);
}

static struct hlist_head *mm_slot_bucket(struct mm_struct *mm)
{
	return &mm_slots_hash[hash_64((u64)(unsigned long)mm, KSM_SLOTS_HASH_BITS)];
}

static struct mm_slot *get_mm_slot(struct mm_struct *mm) __must_hold(&ksm_mmlist_lock)
{
	struct mm_slot *slot;

	hlist_for_each_entry(slot, mm_slot_bucket(mm), link)
		if (slot->mm == mm)
			return slot;
	return nullptr;
}

static void insert_to_mm_slots_hash(struct mm_struct *mm, struct mm_slot *slot)
	__must_hold(&ksm_mmlist_lock)
{
	slot->mm = mm;
	hlist_add_head(&slot->link, mm_slot_bucket(mm));
}

/* An exiting address space has no users left; ksmd leaves it alone. */
static bool ksm_test_exit(struct mm_struct *mm)
{
	return mm->mm_users.read() == 0;
}

static void set_page_stable_node(struct page *page, struct stable_node *node)
{
	page->mapping = (struct address_space *)((unsigned long)node | PAGE_MAPPING_FLAGS);
}

static int get_kpfn_nid(unsigned long kpfn)
{
	return ksm_merge_across_nodes ? 0 : page_to_nid(pfn_to_page(kpfn));
}

/* ------------------------------------------------------------ contents */

static int memcmp_pages(struct page *page1, struct page *page2)
{
	char *addr1 = (char *)kmap_atomic(page1);
	char *addr2 = (char *)kmap_atomic(page2);
	int ret = memcmp(addr1, addr2, PAGE_SIZE);

	kunmap_atomic(addr2);
	kunmap_atomic(addr1);
	return ret;
}

static bool pages_identical(struct page *page1, struct page *page2)
{
	return !memcmp_pages(page1, page2);
}

static u32 calc_checksum(struct page *page)
{
	void *addr = kmap_atomic(page);
	u32 checksum = jhash2((const u32 *)addr, PAGE_SIZE / 4, 17);

	kunmap_atomic(addr);
	return checksum;
}

/* ------------------------------------------------------------ stable tree */

static void remove_node_from_stable_tree(struct stable_node *stable_node)
{
	struct rmap_item *item;

	hlist_for_each_entry(item, &stable_node->hlist, hlist) {
		if (item->hlist.next)
			ksm_pages_sharing--;
		else
			ksm_pages_shared--;
		put_anon_vma(item->anon_vma);
		item->address &= PAGE_MASK;
		cond_resched();
	}

	if (stable_node->head == &migrate_nodes)
		list_del(&stable_node->list);
	else
		rb_erase(&stable_node->node, root_stable_tree + stable_node->nid);
	free_stable_node(stable_node);
}

/*
 * The page of a stable node with a reference (locked when asked), or null
 * when the page is no longer this node's: the node is then removed.  A
 * page under migration has a zero count while it is still in the swap
 * cache; the wait for it is short.
 */
static struct page *get_ksm_page(struct stable_node *stable_node, bool lock_it)
{
	struct page *page;
	void *expected_mapping;
	unsigned long kpfn;

	expected_mapping = (void *)((unsigned long)stable_node | PAGE_MAPPING_FLAGS);
again:
	kpfn = READ_ONCE(stable_node->kpfn);
	page = pfn_to_page(kpfn);
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if ((void *)READ_ONCE(page->mapping) != expected_mapping)
		goto stale;

	while (!get_page_unless_zero(page)) {
		if (!PageSwapCache(page))
			goto stale;
		cpu_relax();
	}

	if ((void *)READ_ONCE(page->mapping) != expected_mapping) {
		put_page(page);
		goto stale;
	}

	if (lock_it) {
		lock_page(page);
		if ((void *)READ_ONCE(page->mapping) != expected_mapping) {
			unlock_page(page);
			put_page(page);
			goto stale;
		}
	}
	return page;

stale:
	/* Migration writes kpfn before it clears the old page's mapping. */
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	if (READ_ONCE(stable_node->kpfn) != kpfn)
		goto again;
	remove_node_from_stable_tree(stable_node);
	return nullptr;
}

static void stable_tree_append(struct rmap_item *item, struct stable_node *stable_node)
{
	item->head = stable_node;
	item->address |= STABLE_FLAG;
	hlist_add_head(&item->hlist, &stable_node->hlist);

	if (item->hlist.next)
		ksm_pages_sharing++;
	else
		ksm_pages_shared++;
}

static void remove_rmap_item_from_tree(struct rmap_item *item)
{
	if (item->address & STABLE_FLAG) {
		struct stable_node *stable_node = item->head;
		struct page *page = get_ksm_page(stable_node, true);

		/* A stale node's removal accounted for the item already. */
		if (!page)
			goto out;

		hlist_del(&item->hlist);
		unlock_page(page);
		put_page(page);

		if (!hlist_empty(&stable_node->hlist))
			ksm_pages_sharing--;
		else
			ksm_pages_shared--;

		put_anon_vma(item->anon_vma);
		item->address &= PAGE_MASK;
	} else if (item->address & UNSTABLE_FLAG) {
		/* Only an item inserted during this pass is still in a tree:
		 * the older trees were simply forgotten. */
		unsigned char age = (unsigned char)(ksm_scan.seqnr - item->address);

		BUG_ON(age > 1);
		if (!age)
			rb_erase(&item->node, root_unstable_tree + item->nid);
		ksm_pages_unshared--;
		item->address &= PAGE_MASK;
	}
out:
	cond_resched();
}

static void remove_trailing_rmap_items(struct mm_slot *slot, struct rmap_item **rmap_list)
{
	while (*rmap_list) {
		struct rmap_item *item = *rmap_list;

		*rmap_list = item->rmap_list;
		remove_rmap_item_from_tree(item);
		free_rmap_item(item);
	}
}

/* ------------------------------------------------------------ areas */

static struct vm_area_struct *find_mergeable_vma(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma;

	if (ksm_test_exit(mm))
		return nullptr;
	vma = find_vma(mm, addr);
	if (!vma || vma->vm_start > addr)
		return nullptr;
	if (!(vma->vm_flags & VM_MERGEABLE) || !vma->anon_vma)
		return nullptr;
	return vma;
}

/* The anonymous page of an item with a reference, or null. */
static struct page *get_mergeable_page(struct rmap_item *item)
{
	struct mm_struct *mm = item->mm;
	unsigned long addr = item->address;
	struct vm_area_struct *vma;
	struct page *page = nullptr;
	unsigned int mask = 0;

	down_read(&mm->mmap_sem);
	vma = find_mergeable_vma(mm, addr);
	if (!vma)
		goto out;

	page = follow_page_mask(vma, addr, GUP_GET, &mask);
	if (IS_ERR_OR_NULL(page)) {
		page = nullptr;
		goto out;
	}
	if (!PageAnon(page)) {
		put_page(page);
		page = nullptr;
	}
out:
	up_read(&mm->mmap_sem);
	return page;
}

/* ------------------------------------------------------------ merging */

/* Breaks the sharing of one page by a write fault: 0 or -ENOMEM. */
static int break_ksm(struct vm_area_struct *vma, unsigned long addr)
{
	struct page *page;
	int ret = 0;

	do {
		unsigned int mask = 0;

		cond_resched();
		page = follow_page_mask(vma, addr, GUP_GET | GUP_MIGRATION | GUP_REMOTE, &mask);
		if (IS_ERR_OR_NULL(page))
			break;
		if (PageKsm(page))
			ret = handle_mm_fault(vma, addr, FF_WRITE | FF_REMOTE);
		else
			ret = VMF_WRITE;
		put_page(page);
		/* A fault that backed out (the entry changed under it) is
		 * tried again. */
	} while (!(ret & (VMF_WRITE | VMF_SIGBUS | VMF_SIGSEGV | VMF_OOM)));
	return (ret & VMF_OOM) ? -ENOMEM : 0;
}

static void break_cow(struct rmap_item *item)
{
	struct mm_struct *mm = item->mm;
	unsigned long addr = item->address;
	struct vm_area_struct *vma;

	/* Every undo of a merge gives back the reverse-map reference. */
	put_anon_vma(item->anon_vma);

	down_read(&mm->mmap_sem);
	vma = find_mergeable_vma(mm, addr);
	if (vma)
		break_ksm(vma, addr);
	up_read(&mm->mmap_sem);
}

static void ptep_clear_flush_notify(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep,
				    pte_t *old)
{
	*old = ptep_clear_flush(vma, addr, ptep);
	mmu_notifier_invalidate_range(vma->vm_mm, addr & PAGE_MASK, (addr & PAGE_MASK) + PAGE_SIZE);
}

static void set_pte_at_notify(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	mmu_notifier_change_pte(mm, addr, pte);
	set_pte_at(mm, addr, ptep, pte);
}

/*
 * Makes the entry that maps page in vma read-only and clean (its dirty bit
 * moves to the page), so that its contents can no longer change behind
 * our back: 0 with the resulting entry in *orig_pte, or -EFAULT.
 */
static int write_protect_page(struct vm_area_struct *vma, struct page *page, pte_t *orig_pte)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long addr, start, end;
	spinlock_t *ptl;
	pte_t *ptep;
	int err = -EFAULT;

	addr = page_address_in_vma(page, vma);
	if (addr == (unsigned long)-EFAULT)
		goto out;

	BUG_ON(PageTransCompound(page));

	start = addr;
	end = addr + PAGE_SIZE;
	mmu_notifier_invalidate_range_start(mm, start, end);

	ptep = page_check_address(page, mm, addr, &ptl, 0);
	if (!ptep)
		goto out_mn;

	if (pte_write(*ptep) || pte_dirty(*ptep)) {
		bool swapped = PageSwapCache(page);
		pte_t entry;

		/*
		 * The entry is gone and the TLB flushed before the count is
		 * read: no CPU can start a direct access through it while
		 * the test runs.  Any reference beyond the mappings, ours
		 * and the swap cache's is someone else's (I/O in flight, a
		 * pinned page): leave the page alone.
		 */
		ptep_clear_flush_notify(vma, addr, ptep, &entry);
		if (page_mapcount(page) + 1 + (swapped ? 1 : 0) != page_count(page)) {
			set_pte_at(mm, addr, ptep, entry);
			goto out_unlock;
		}
		if (pte_dirty(entry))
			set_page_dirty(page);
		entry = pte_mkclean(pte_wrprotect(entry));
		set_pte_at_notify(mm, addr, ptep, entry);
	}
	*orig_pte = *ptep;
	err = 0;

out_unlock:
	pte_unmap_unlock(ptep, ptl);
out_mn:
	mmu_notifier_invalidate_range_end(mm, start, end);
out:
	return err;
}

/* Maps kpage in place of page at page's address in vma, provided the
 * entry is still orig_pte: 0 or -EFAULT. */
static int replace_page(struct vm_area_struct *vma, struct page *page, struct page *kpage,
			pte_t orig_pte)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long addr, start, end;
	spinlock_t *ptl;
	pmd_t *pmd;
	pte_t *ptep, old;
	int err = -EFAULT;

	addr = page_address_in_vma(page, vma);
	if (addr == (unsigned long)-EFAULT)
		goto out;

	pmd = mm_find_pmd(mm, addr);
	if (!pmd)
		goto out;

	start = addr;
	end = addr + PAGE_SIZE;
	mmu_notifier_invalidate_range_start(mm, start, end);

	ptep = pte_offset_map_lock(mm, pmd, addr, &ptl);
	if (pte_val(*ptep) != pte_val(orig_pte)) {
		pte_unmap_unlock(ptep, ptl);
		goto out_mn;
	}

	get_page(kpage);
	page_add_anon_rmap(kpage, vma, addr, false);

	ptep_clear_flush_notify(vma, addr, ptep, &old);
	/* The area's protection: read-only in a private writable area. */
	set_pte_at_notify(mm, addr, ptep, mk_pte(kpage, vma->vm_page_prot));

	page_remove_rmap(page, false);
	if (!page_mapped(page))
		try_to_free_swap(page);
	put_page(page);

	pte_unmap_unlock(ptep, ptl);
	err = 0;
out_mn:
	mmu_notifier_invalidate_range_end(mm, start, end);
out:
	return err;
}

int try_to_merge_one_page(struct vm_area_struct *vma, struct page *page, struct page *kpage)
{
	pte_t orig_pte = __pte(0);
	int err = -EFAULT;

	if (page == kpage)	/* a forked KSM page */
		return 0;
	if (!PageAnon(page))
		goto out;

	/* A busy page is met again at a later pass: never wait for it. */
	if (!trylock_page(page))
		goto out;

	if (PageTransCompound(page)) {
		struct page *head = compound_head(page);

		/* The page lock is the head's: the split is asked through
		 * the head, which keeps the lock and the caller's reference.
		 * This page, a page of its own afterwards, takes both over. */
		err = split_huge_page(head);
		if (err)
			goto out_unlock;
		err = -EFAULT;
		if (head != page) {
			bool locked;

			get_page(page);
			locked = trylock_page(page);
			unlock_page(head);
			put_page(head);
			if (!locked)
				goto out;
		}
	}

	if (write_protect_page(vma, page, &orig_pte) == 0) {
		if (!kpage) {
			/*
			 * The page becomes a KSM page without a node yet.  Its
			 * dirty bit makes reclaim swap it out rather than
			 * discard it: the contents live nowhere else.
			 */
			set_page_stable_node(page, nullptr);
			mark_page_accessed(page);
			if (!PageDirty(page))
				SetPageDirty(page);
			err = 0;
		} else if (pages_identical(page, kpage)) {
			err = replace_page(vma, page, kpage, orig_pte);
		}
	}

	/* The lock of a locked area moves to the page that now backs it. */
	if ((vma->vm_flags & VM_LOCKED) && kpage && !err) {
		munlock_vma_page(page);
		if (!PageMlocked(kpage)) {
			unlock_page(page);
			lock_page(kpage);
			mlock_vma_page(kpage);
			page = kpage;	/* unlocked below */
		}
	}

out_unlock:
	unlock_page(page);
out:
	return err;
}

/* Merges item's page into kpage (or makes it a KSM page without a node
 * when kpage is null): 0 or -EFAULT. */
static int try_to_merge_with_ksm_page(struct rmap_item *item, struct page *page,
				      struct page *kpage)
{
	struct mm_struct *mm = item->mm;
	struct vm_area_struct *vma;
	int err = -EFAULT;

	down_read(&mm->mmap_sem);
	vma = find_mergeable_vma(mm, item->address);
	if (!vma)
		goto out;

	err = try_to_merge_one_page(vma, page, kpage);
	if (err)
		goto out;

	/* Out of its tree first: nid shares its storage with anon_vma. */
	remove_rmap_item_from_tree(item);
	item->anon_vma = vma->anon_vma;
	get_anon_vma(vma->anon_vma);
out:
	up_read(&mm->mmap_sem);
	return err;
}

/* Merges two identical candidates into a new KSM page: page, or null. */
static struct page *try_to_merge_two_pages(struct rmap_item *item, struct page *page,
					   struct rmap_item *tree_item, struct page *tree_page)
{
	int err;

	err = try_to_merge_with_ksm_page(item, page, nullptr);
	if (!err) {
		err = try_to_merge_with_ksm_page(tree_item, tree_page, page);
		/* A KSM page mapped once would only cost a copy later. */
		if (err)
			break_cow(item);
	}
	return err ? nullptr : page;
}

/* ------------------------------------------------------------ the trees */

static void move_to_migrate_nodes(struct stable_node *stable_node)
{
	stable_node->head = &migrate_nodes;
	list_add(&stable_node->list, stable_node->head);
}

/* A KSM page with these contents, with a reference, or null. */
static struct page *stable_tree_search(struct page *page)
{
	int nid;
	struct rb_root *root;
	struct rb_node **new_, *parent;
	struct stable_node *stable_node;
	struct stable_node *page_node;

	page_node = page_stable_node(page);
	if (page_node && page_node->head != &migrate_nodes) {
		/* A forked KSM page: it is its own match. */
		get_page(page);
		return page;
	}

	nid = get_kpfn_nid(page_to_pfn(page));
	root = root_stable_tree + nid;
again:
	new_ = &root->rb_node;
	parent = nullptr;

	while (*new_) {
		struct page *tree_page;
		int ret;

		cond_resched();
		stable_node = rb_entry(*new_, struct stable_node, node);
		tree_page = get_ksm_page(stable_node, false);
		if (!tree_page)
			/* A stale node was erased: the tree may have been
			 * rebalanced under the walk. */
			goto again;

		ret = memcmp_pages(page, tree_page);
		put_page(tree_page);

		parent = *new_;
		if (ret < 0) {
			new_ = &parent->rb_left;
		} else if (ret > 0) {
			new_ = &parent->rb_right;
		} else {
			/* Lock it once, so that a page under migration is
			 * waited for and the node rechecked after it. */
			tree_page = get_ksm_page(stable_node, true);
			if (tree_page) {
				unlock_page(tree_page);
				if (get_kpfn_nid(stable_node->kpfn) != stable_node->nid) {
					put_page(tree_page);
					goto replace;
				}
				return tree_page;
			}
			if (page_node)
				goto again;
			return nullptr;
		}
	}

	if (!page_node)
		return nullptr;

	list_del(&page_node->list);
	page_node->nid = nid;
	rb_link_node(&page_node->node, parent, new_);
	rb_insert_color(&page_node->node, root);
	get_page(page);
	return page;

replace:
	if (page_node) {
		list_del(&page_node->list);
		page_node->nid = nid;
		rb_replace_node(&stable_node->node, &page_node->node, root);
		get_page(page);
	} else {
		rb_erase(&stable_node->node, root);
		page = nullptr;
	}
	move_to_migrate_nodes(stable_node);
	return page;
}

/* A new node for kpage (locked), or null when one with the same contents
 * is already there or no memory is left. */
static struct stable_node *stable_tree_insert(struct page *kpage)
{
	int nid;
	unsigned long kpfn;
	struct rb_root *root;
	struct rb_node **new_, *parent;
	struct stable_node *stable_node;

	kpfn = page_to_pfn(kpage);
	nid = get_kpfn_nid(kpfn);
	root = root_stable_tree + nid;
again:
	parent = nullptr;
	new_ = &root->rb_node;

	while (*new_) {
		struct page *tree_page;
		int ret;

		cond_resched();
		stable_node = rb_entry(*new_, struct stable_node, node);
		tree_page = get_ksm_page(stable_node, false);
		if (!tree_page)
			goto again;

		ret = memcmp_pages(kpage, tree_page);
		put_page(tree_page);

		parent = *new_;
		if (ret < 0)
			new_ = &parent->rb_left;
		else if (ret > 0)
			new_ = &parent->rb_right;
		else
			/* The page changed between the search and its write
			 * protection into contents another node holds. */
			return nullptr;
	}

	stable_node = alloc_stable_node();
	if (!stable_node)
		return nullptr;

	INIT_HLIST_HEAD(&stable_node->hlist);
	stable_node->kpfn = kpfn;
	set_page_stable_node(kpage, stable_node);
	stable_node->nid = nid;
	rb_link_node(&stable_node->node, parent, new_);
	rb_insert_color(&stable_node->node, root);
	return stable_node;
}

/* The unstable item with the same contents as page (its page with a
 * reference in *tree_pagep), or null after inserting item itself. */
static struct rmap_item *unstable_tree_search_insert(struct rmap_item *item, struct page *page,
						     struct page **tree_pagep)
{
	struct rb_node **new_, *parent = nullptr;
	struct rb_root *root;
	int nid;

	nid = get_kpfn_nid(page_to_pfn(page));
	root = root_unstable_tree + nid;
	new_ = &root->rb_node;

	while (*new_) {
		struct rmap_item *tree_item;
		struct page *tree_page;
		int ret;

		cond_resched();
		tree_item = rb_entry(*new_, struct rmap_item, node);
		tree_page = get_mergeable_page(tree_item);
		if (!tree_page)
			return nullptr;

		/* A forked page, mapped twice: nothing to merge. */
		if (page == tree_page) {
			put_page(tree_page);
			return nullptr;
		}

		ret = memcmp_pages(page, tree_page);

		parent = *new_;
		if (ret < 0) {
			put_page(tree_page);
			new_ = &parent->rb_left;
		} else if (ret > 0) {
			put_page(tree_page);
			new_ = &parent->rb_right;
		} else if (!ksm_merge_across_nodes && page_to_nid(tree_page) != nid) {
			/* Moved to another node: the right tree gets it at
			 * the next pass. */
			put_page(tree_page);
			return nullptr;
		} else {
			*tree_pagep = tree_page;
			return tree_item;
		}
	}

	item->address |= UNSTABLE_FLAG;
	item->address |= (ksm_scan.seqnr & SEQNR_MASK);
	item->nid = nid;
	rb_link_node(&item->node, parent, new_);
	rb_insert_color(&item->node, root);

	ksm_pages_unshared++;
	return nullptr;
}

/* One scanned page: merge it with a KSM page, with a candidate, or leave
 * it as a candidate itself. */
static void cmp_and_merge_page(struct page *page, struct rmap_item *item)
{
	struct rmap_item *tree_item;
	struct page *tree_page = nullptr;
	struct stable_node *stable_node;
	struct page *kpage;
	unsigned int checksum;
	int err;

	stable_node = page_stable_node(page);
	if (stable_node) {
		if (stable_node->head != &migrate_nodes &&
		    get_kpfn_nid(stable_node->kpfn) != stable_node->nid) {
			rb_erase(&stable_node->node, root_stable_tree + stable_node->nid);
			move_to_migrate_nodes(stable_node);
		}
		if (stable_node->head != &migrate_nodes && (item->address & STABLE_FLAG) &&
		    item->head == stable_node)
			return;
	}

	kpage = stable_tree_search(page);
	if (kpage == page && (item->address & STABLE_FLAG) && item->head == stable_node) {
		put_page(kpage);
		return;
	}

	remove_rmap_item_from_tree(item);

	if (kpage) {
		err = try_to_merge_with_ksm_page(item, page, kpage);
		if (!err) {
			lock_page(kpage);
			stable_tree_append(item, page_stable_node(kpage));
			unlock_page(kpage);
		}
		put_page(kpage);
		return;
	}

	/* A page that changed since the last pass is too volatile to be
	 * worth a slot in the unstable tree. */
	checksum = calc_checksum(page);
	if (item->oldchecksum != checksum) {
		item->oldchecksum = checksum;
		return;
	}

	tree_item = unstable_tree_search_insert(item, page, &tree_page);
	if (tree_item) {
		kpage = try_to_merge_two_pages(item, page, tree_item, tree_page);
		put_page(tree_page);
		if (kpage) {
			lock_page(kpage);
			stable_node = stable_tree_insert(kpage);
			if (stable_node) {
				stable_tree_append(tree_item, stable_node);
				stable_tree_append(item, stable_node);
			}
			unlock_page(kpage);

			/* No KSM page may stay outside the stable tree. */
			if (!stable_node) {
				break_cow(tree_item);
				break_cow(item);
			}
		}
	}
}

/* ------------------------------------------------------------ the scan */

static struct rmap_item *get_next_rmap_item(struct mm_slot *slot, struct rmap_item **rmap_list,
					    unsigned long addr)
{
	struct rmap_item *item;

	while (*rmap_list) {
		item = *rmap_list;
		if ((item->address & PAGE_MASK) == addr)
			return item;
		if (item->address > addr)
			break;
		/* The page at that address went away. */
		*rmap_list = item->rmap_list;
		remove_rmap_item_from_tree(item);
		free_rmap_item(item);
	}

	item = alloc_rmap_item();
	if (item) {
		item->mm = slot->mm;
		item->address = addr;
		item->rmap_list = *rmap_list;
		*rmap_list = item;
	}
	return item;
}

static struct rmap_item *scan_get_next_rmap_item(struct page **page)
	__no_thread_safety_analysis
{
	struct mm_struct *mm;
	struct mm_slot *slot;
	struct vm_area_struct *vma;
	struct rmap_item *item;
	int nid;

	if (list_empty(&ksm_mm_head.mm_list))
		return nullptr;

	slot = ksm_scan.mm_slot;
	if (slot == &ksm_mm_head) {
		/* The per-CPU LRU vectors hold page references that would
		 * fail the count test of every page they carry. */
		lru_add_drain_all();

		if (!ksm_merge_across_nodes) {
			struct stable_node *stable_node, *next;
			struct page *p;

			/* Prunes the stale ones. */
			list_for_each_entry_safe(stable_node, next, &migrate_nodes, list) {
				p = get_ksm_page(stable_node, false);
				if (p)
					put_page(p);
				cond_resched();
			}
		}

		for (nid = 0; nid < ksm_nr_node_ids; nid++)
			root_unstable_tree[nid] = RB_ROOT;

		spin_lock(&ksm_mmlist_lock);
		slot = list_entry(slot->mm_list.next, struct mm_slot, mm_list);
		ksm_scan.mm_slot = slot;
		spin_unlock(&ksm_mmlist_lock);
		/* The list may have emptied meanwhile. */
		if (slot == &ksm_mm_head)
			return nullptr;
		ksm_scan.address = 0;
		ksm_scan.rmap_list = &slot->rmap_list;
	}

	for (;;) {
		mm = slot->mm;
		down_read(&mm->mmap_sem);
		if (ksm_test_exit(mm))
			vma = nullptr;
		else
			vma = find_vma(mm, ksm_scan.address);

		for (; vma; vma = vma->vm_next) {
			if (!(vma->vm_flags & VM_MERGEABLE))
				continue;
			if (ksm_scan.address < vma->vm_start)
				ksm_scan.address = vma->vm_start;
			if (!vma->anon_vma)
				ksm_scan.address = vma->vm_end;

			while (ksm_scan.address < vma->vm_end) {
				unsigned int mask = 0;

				if (ksm_test_exit(mm))
					break;
				*page = follow_page_mask(vma, ksm_scan.address, GUP_GET, &mask);
				if (IS_ERR_OR_NULL(*page)) {
					ksm_scan.address += PAGE_SIZE;
					cond_resched();
					continue;
				}
				if (PageAnon(*page)) {
					item = get_next_rmap_item(slot, ksm_scan.rmap_list,
								  ksm_scan.address);
					if (item) {
						ksm_scan.rmap_list = &item->rmap_list;
						ksm_scan.address += PAGE_SIZE;
					} else {
						put_page(*page);
					}
					up_read(&mm->mmap_sem);
					return item;
				}
				put_page(*page);
				ksm_scan.address += PAGE_SIZE;
				cond_resched();
			}
		}

		if (ksm_test_exit(mm)) {
			ksm_scan.address = 0;
			ksm_scan.rmap_list = &slot->rmap_list;
		}
		/* Whatever is left was not found again: no longer mergeable. */
		remove_trailing_rmap_items(slot, ksm_scan.rmap_list);

		spin_lock(&ksm_mmlist_lock);
		ksm_scan.mm_slot = list_entry(slot->mm_list.next, struct mm_slot, mm_list);
		if (ksm_scan.address == 0) {
			/* Nothing mergeable in the whole address space, or it
			 * is exiting: it leaves the scan. */
			hlist_del(&slot->link);
			list_del(&slot->mm_list);
			spin_unlock(&ksm_mmlist_lock);

			free_mm_slot(slot);
			clear_bit(MMF_VM_MERGEABLE, &mm->flags);
			up_read(&mm->mmap_sem);
			mmdrop(mm);
		} else {
			/* The exit path may free mm as soon as the spinlock is
			 * dropped: mmap_sem goes first. */
			up_read(&mm->mmap_sem);
			spin_unlock(&ksm_mmlist_lock);
		}

		slot = ksm_scan.mm_slot;
		if (slot == &ksm_mm_head)
			break;
		ksm_scan.address = 0;
		ksm_scan.rmap_list = &slot->rmap_list;
	}

	/* One full pass is complete. */
	ksm_scan.seqnr++;
	return nullptr;
}

void ksm_do_scan(unsigned int scan_npages)
{
	struct rmap_item *item;
	struct page *page = nullptr;

	while (scan_npages-- && likely(!freezing(current))) {
		cond_resched();
		item = scan_get_next_rmap_item(&page);
		if (!item)
			return;
		cmp_and_merge_page(page, item);
		put_page(page);
	}
}

static bool ksmd_should_run(void)
{
	return (READ_ONCE(ksm_run) & KSM_RUN_MERGE) && !list_empty(&ksm_mm_head.mm_list);
}

static int ksm_scan_thread(void *nothing)
{
	set_freezable();
	set_user_nice(current, 5);

	while (!kthread_should_stop()) {
		mutex_lock(&ksm_thread_mutex);
		wait_while_offlining();
		if (ksmd_should_run())
			ksm_do_scan(READ_ONCE(ksm_thread_pages_to_scan));
		mutex_unlock(&ksm_thread_mutex);

		try_to_freeze();

		if (ksmd_should_run()) {
			schedule_timeout_interruptible(
				(long)msecs_to_jiffies(READ_ONCE(ksm_thread_sleep_millisecs)));
		} else {
			wait_event_interruptible(ksm_thread_wait,
						 ksmd_should_run() || kthread_should_stop());
			try_to_freeze();
		}
	}
	return 0;
}

/* ------------------------------------------------------------ KSM-page hooks */

int rmap_walk_ksm(struct page *page, struct rmap_walk_control *rwc)
{
	struct stable_node *stable_node;
	struct rmap_item *item;
	int ret = SWAP_AGAIN;
	int search_new_forks = 0;

	BUG_ON(!PageKsm(page));
	/* The page lock keeps the node's list stable. */
	BUG_ON(!PageLocked(page));

	stable_node = page_stable_node(page);
	if (!stable_node)
		return ret;
again:
	hlist_for_each_entry(item, &stable_node->hlist, hlist) {
		struct anon_vma *anon_vma = item->anon_vma;
		struct anon_vma_chain *vmac;
		struct vm_area_struct *vma;

		cond_resched();
		anon_vma_lock_read(anon_vma);
		for (vmac = anon_vma_interval_tree_iter_first(&anon_vma->rb_root, 0, ULONG_MAX); vmac;
		     vmac = anon_vma_interval_tree_iter_next(vmac, 0, ULONG_MAX)) {
			cond_resched();
			vma = vmac->vma;
			if (item->address < vma->vm_start || item->address >= vma->vm_end)
				continue;
			/* First the address spaces that were merged, then
			 * those forked since. */
			if ((item->mm == vma->vm_mm) == (search_new_forks != 0))
				continue;
			if (rwc->invalid_vma && rwc->invalid_vma(vma, rwc->arg))
				continue;

			ret = rwc->rmap_one(page, vma, item->address, rwc->arg);
			if (ret != SWAP_AGAIN) {
				anon_vma_unlock_read(anon_vma);
				goto out;
			}
			if (rwc->done && rwc->done(page)) {
				anon_vma_unlock_read(anon_vma);
				goto out;
			}
		}
		anon_vma_unlock_read(anon_vma);
	}
	if (!search_new_forks++)
		goto again;
out:
	return ret;
}

static unsigned long ksm_linear_page_index(struct vm_area_struct *vma, unsigned long address)
{
	return ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

struct page *ksm_might_need_to_copy(struct page *page, struct vm_area_struct *vma,
				    unsigned long address)
{
	struct anon_vma *anon_vma = page_anon_vma(page);
	struct page *new_page;

	if (PageKsm(page)) {
		if (page_stable_node(page) && !(READ_ONCE(ksm_run) & KSM_RUN_UNMERGE))
			return page;	/* no need to copy it */
	} else if (!anon_vma) {
		return page;		/* no need to copy it */
	} else if (vma->anon_vma && anon_vma->root == vma->anon_vma->root &&
		   page->index == ksm_linear_page_index(vma, address)) {
		return page;		/* still no need to copy it */
	}
	if (!PageUptodate(page))
		return page;		/* the swap-in path reports the error */

	new_page = alloc_page_vma(GFP_HIGHUSER_MOVABLE, vma, address);
	if (new_page) {
		copy_page(page_address(new_page), page_address(page));
		SetPageDirty(new_page);
		SetPageUptodate(new_page);
		SetPageLocked(new_page);
	}
	return new_page;
}

void ksm_migrate_page(struct page *newpage, struct page *oldpage)
{
	struct stable_node *stable_node;

	stable_node = page_stable_node(newpage);
	if (stable_node) {
		WRITE_ONCE(stable_node->kpfn, page_to_pfn(newpage));
		/* get_ksm_page sees the new frame before the old page looks
		 * stale, so it retries instead of pruning the node. */
		__atomic_thread_fence(__ATOMIC_RELEASE);
		set_page_stable_node(oldpage, nullptr);
	}
}

/* ------------------------------------------------------------ registration */

int __ksm_enter(struct mm_struct *mm)
{
	struct mm_slot *slot;
	bool needs_wakeup;

	slot = alloc_mm_slot();
	if (!slot)
		return -ENOMEM;

	/* A hint only: no lock needed. */
	needs_wakeup = list_empty(&ksm_mm_head.mm_list);

	spin_lock(&ksm_mmlist_lock);
	insert_to_mm_slots_hash(mm, slot);
	/*
	 * The unmerge pass walks from its cursor to the end of the list: a
	 * newcomer during it goes to the tail, so that it is unmerged too.
	 * Otherwise ksmd meets it only after a full round of the list.
	 */
	if (READ_ONCE(ksm_run) & KSM_RUN_UNMERGE)
		list_add_tail(&slot->mm_list, &ksm_mm_head.mm_list);
	else
		list_add_tail(&slot->mm_list, &ksm_scan.mm_slot->mm_list);
	spin_unlock(&ksm_mmlist_lock);

	set_bit(MMF_VM_MERGEABLE, &mm->flags);
	mm->mm_count.inc();

	if (needs_wakeup)
		wake_up_interruptible(&ksm_thread_wait);
	return 0;
}

void __ksm_exit(struct mm_struct *mm)
{
	struct mm_slot *slot;
	bool easy_to_free = false;

	spin_lock(&ksm_mmlist_lock);
	slot = get_mm_slot(mm);
	if (slot && ksm_scan.mm_slot != slot) {
		if (!slot->rmap_list) {
			hlist_del(&slot->link);
			list_del(&slot->mm_list);
			easy_to_free = true;
		} else {
			/* ksmd reaches it next and frees it there. */
			list_move(&slot->mm_list, &ksm_scan.mm_slot->mm_list);
		}
	}
	spin_unlock(&ksm_mmlist_lock);

	if (easy_to_free) {
		free_mm_slot(slot);
		clear_bit(MMF_VM_MERGEABLE, &mm->flags);
		mmdrop(mm);
	} else if (slot) {
		/* Waits for a merge or unmerge that ksmd is doing in it
		 * before the page tables go. */
		down_write(&mm->mmap_sem);
		up_write(&mm->mmap_sem);
	}
}

int ksm_fork(struct mm_struct *mm, struct mm_struct *oldmm)
{
	if (test_bit(MMF_VM_MERGEABLE, &oldmm->flags))
		return __ksm_enter(mm);
	return 0;
}

void ksm_exit(struct mm_struct *mm)
{
	if (test_bit(MMF_VM_MERGEABLE, &mm->flags))
		__ksm_exit(mm);
}

int unmerge_ksm_pages(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	unsigned long addr;
	int err = 0;

	for (addr = start; addr < end && !err; addr += PAGE_SIZE) {
		if (ksm_test_exit(vma->vm_mm))
			break;
		if (signal_pending(current))
			err = -ERESTARTSYS;
		else
			err = break_ksm(vma, addr);
	}
	return err;
}

/* Areas whose pages are not plain private anonymous memory. */
#define KSM_UNMERGEABLE_FLAGS                                                       \
	(VM_MERGEABLE | VM_MIXEDMAP | VM_HUGETLB | VM_DONTEXPAND | VM_IO | VM_PFNMAP | \
	 VM_MAYSHARE | VM_SHARED)
static_assert(KSM_UNMERGEABLE_FLAGS == 0x90444488UL);

int ksm_madvise(struct vm_area_struct *vma, unsigned long start, unsigned long end, int advice,
		unsigned long *vm_flags)
{
	struct mm_struct *mm = vma->vm_mm;
	int err;

	switch (advice) {
	case MADV_MERGEABLE:
		if (*vm_flags & KSM_UNMERGEABLE_FLAGS)
			return 0;	/* accepted and ignored */
		if (!test_bit(MMF_VM_MERGEABLE, &mm->flags)) {
			err = __ksm_enter(mm);
			if (err)
				return err;
		}
		*vm_flags |= VM_MERGEABLE;
		break;

	case MADV_UNMERGEABLE:
		if (!(*vm_flags & VM_MERGEABLE))
			return 0;
		if (vma->anon_vma) {
			err = unmerge_ksm_pages(vma, start, end);
			if (err)
				return err;
		}
		*vm_flags &= ~VM_MERGEABLE;
		break;
	default:
		break;
	}
	return 0;
}

/* ------------------------------------------------------------ run = 2 */

static int remove_stable_node(struct stable_node *stable_node)
{
	struct page *page;
	int err;

	page = get_ksm_page(stable_node, true);
	if (!page)
		return 0;	/* the stale node is gone already */

	if (WARN_ON_ONCE(page_mapped(page))) {
		/* Still mapped: whoever maps it breaks the sharing later. */
		err = -EBUSY;
	} else {
		/* Removing the node makes the page an ordinary one again
		 * for anyone who looks at it before it is freed. */
		set_page_stable_node(page, nullptr);
		remove_node_from_stable_tree(stable_node);
		err = 0;
	}

	unlock_page(page);
	put_page(page);
	return err;
}

static int remove_all_stable_nodes(void)
{
	struct stable_node *stable_node, *next;
	int nid;
	int err = 0;

	for (nid = 0; nid < ksm_nr_node_ids; nid++) {
		while (root_stable_tree[nid].rb_node) {
			stable_node =
				rb_entry(root_stable_tree[nid].rb_node, struct stable_node, node);
			if (remove_stable_node(stable_node)) {
				err = -EBUSY;
				break;	/* proceed to the next tree */
			}
			cond_resched();
		}
	}
	list_for_each_entry_safe(stable_node, next, &migrate_nodes, list) {
		if (remove_stable_node(stable_node))
			err = -EBUSY;
		cond_resched();
	}
	return err;
}

static int unmerge_and_remove_all_rmap_items(void) __no_thread_safety_analysis
{
	struct mm_slot *slot;
	struct mm_struct *mm;
	struct vm_area_struct *vma;
	int err = 0;

	spin_lock(&ksm_mmlist_lock);
	ksm_scan.mm_slot = list_entry(ksm_mm_head.mm_list.next, struct mm_slot, mm_list);
	spin_unlock(&ksm_mmlist_lock);

	for (slot = ksm_scan.mm_slot; slot != &ksm_mm_head; slot = ksm_scan.mm_slot) {
		mm = slot->mm;
		down_read(&mm->mmap_sem);
		for (vma = mm->mmap; vma; vma = vma->vm_next) {
			if (ksm_test_exit(mm))
				break;
			if (!(vma->vm_flags & VM_MERGEABLE) || !vma->anon_vma)
				continue;
			err = unmerge_ksm_pages(vma, vma->vm_start, vma->vm_end);
			if (err)
				goto error;
		}

		remove_trailing_rmap_items(slot, &slot->rmap_list);
		up_read(&mm->mmap_sem);

		spin_lock(&ksm_mmlist_lock);
		ksm_scan.mm_slot = list_entry(slot->mm_list.next, struct mm_slot, mm_list);
		if (ksm_test_exit(mm)) {
			hlist_del(&slot->link);
			list_del(&slot->mm_list);
			spin_unlock(&ksm_mmlist_lock);

			free_mm_slot(slot);
			clear_bit(MMF_VM_MERGEABLE, &mm->flags);
			mmdrop(mm);
		} else {
			spin_unlock(&ksm_mmlist_lock);
		}
	}

	/* Nodes whose page is still busy stay. */
	remove_all_stable_nodes();
	ksm_scan.seqnr = 0;
	return 0;

error:
	up_read(&mm->mmap_sem);
	spin_lock(&ksm_mmlist_lock);
	ksm_scan.mm_slot = &ksm_mm_head;
	spin_unlock(&ksm_mmlist_lock);
	return err;
}

/* ------------------------------------------------------------ memory offline */

/* Called with ksm_thread_mutex held, which it drops while it sleeps. */
static void wait_while_offlining(void) __no_thread_safety_analysis
{
	while (READ_ONCE(ksm_run) & KSM_RUN_OFFLINE) {
		mutex_unlock(&ksm_thread_mutex);
		wait_on_bit(&ksm_run, 2 /* KSM_RUN_OFFLINE */, TASK_UNINTERRUPTIBLE);
		mutex_lock(&ksm_thread_mutex);
	}
}

/* The frames [start_pfn, end_pfn) are gone: so are their nodes, without
 * touching the pages. */
static void ksm_check_stable_tree(unsigned long start_pfn, unsigned long end_pfn)
{
	struct stable_node *stable_node, *next;
	struct rb_node *node;
	int nid;

	for (nid = 0; nid < ksm_nr_node_ids; nid++) {
		node = rb_first(root_stable_tree + nid);
		while (node) {
			stable_node = rb_entry(node, struct stable_node, node);
			if (stable_node->kpfn >= start_pfn && stable_node->kpfn < end_pfn) {
				remove_node_from_stable_tree(stable_node);
				node = rb_first(root_stable_tree + nid);
			} else {
				node = rb_next(node);
			}
			cond_resched();
		}
	}
	list_for_each_entry_safe(stable_node, next, &migrate_nodes, list) {
		if (stable_node->kpfn >= start_pfn && stable_node->kpfn < end_pfn)
			remove_node_from_stable_tree(stable_node);
		cond_resched();
	}
}

static int ksm_memory_callback(struct notifier_block *self, unsigned long action, void *arg)
{
	struct memory_notify *mn = (struct memory_notify *)arg;

	switch (action) {
	case MEM_GOING_OFFLINE:
		/* ksmd, the run and mode writes and the unmerge pass wait
		 * until the memory is gone or stays. */
		mutex_lock(&ksm_thread_mutex);
		ksm_run |= KSM_RUN_OFFLINE;
		mutex_unlock(&ksm_thread_mutex);
		break;

	case MEM_OFFLINE:
		ksm_check_stable_tree(mn->start_pfn, mn->start_pfn + mn->nr_pages);
		[[fallthrough]];
	case MEM_CANCEL_OFFLINE:
		mutex_lock(&ksm_thread_mutex);
		ksm_run &= ~(unsigned long)KSM_RUN_OFFLINE;
		mutex_unlock(&ksm_thread_mutex);

		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		wake_up_bit(&ksm_run, 2 /* KSM_RUN_OFFLINE */);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

static struct notifier_block ksm_memory_callback_mem_nb = {
	.notifier_call = ksm_memory_callback,
	.next = nullptr,
	.priority = 100,
};

/* ------------------------------------------------------------ sysfs */

/* An unsigned decimal that fits 32 bits, or -EINVAL. */
static int ksm_parse_uint(const char *buf, unsigned int *val)
{
	unsigned long v;

	if (kstrtoul(buf, 10, &v) || v > UINT_MAX)
		return -EINVAL;
	*val = (unsigned int)v;
	return 0;
}

static ssize_t sleep_millisecs_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%u\n", READ_ONCE(ksm_thread_sleep_millisecs));
}

static ssize_t sleep_millisecs_store(struct kobject *kobj, struct kobj_attribute *attr,
				     const char *buf, size_t count)
{
	unsigned int msecs;

	if (ksm_parse_uint(buf, &msecs))
		return -EINVAL;
	WRITE_ONCE(ksm_thread_sleep_millisecs, msecs);
	return (ssize_t)count;
}

static ssize_t pages_to_scan_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%u\n", READ_ONCE(ksm_thread_pages_to_scan));
}

static ssize_t pages_to_scan_store(struct kobject *kobj, struct kobj_attribute *attr,
				   const char *buf, size_t count)
{
	unsigned int nr_pages;

	if (ksm_parse_uint(buf, &nr_pages))
		return -EINVAL;
	WRITE_ONCE(ksm_thread_pages_to_scan, nr_pages);
	return (ssize_t)count;
}

static ssize_t run_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%lu\n", READ_ONCE(ksm_run));
}

static ssize_t run_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
			 size_t count)
{
	unsigned long flags;
	ssize_t ret = (ssize_t)count;

	if (kstrtoul(buf, 10, &flags) || flags > KSM_RUN_UNMERGE)
		return -EINVAL;

	mutex_lock(&ksm_thread_mutex);
	wait_while_offlining();
	if (ksm_run != flags) {
		WRITE_ONCE(ksm_run, flags);
		if (flags & KSM_RUN_UNMERGE) {
			int err;

			/* Unmerging allocates a page for each merged mapping:
			 * this task is the one to kill if memory runs out. */
			current->signal->oom_flag_origin = true;
			err = unmerge_and_remove_all_rmap_items();
			current->signal->oom_flag_origin = false;
			if (err) {
				WRITE_ONCE(ksm_run, (unsigned long)KSM_RUN_STOP);
				ret = err;
			}
		}
	}
	mutex_unlock(&ksm_thread_mutex);

	if (flags & KSM_RUN_MERGE)
		wake_up_interruptible(&ksm_thread_wait);
	return ret;
}

static ssize_t merge_across_nodes_show(struct kobject *kobj, struct kobj_attribute *attr,
				       char *buf)
{
	return sprintf(buf, "%u\n", READ_ONCE(ksm_merge_across_nodes));
}

static ssize_t merge_across_nodes_store(struct kobject *kobj, struct kobj_attribute *attr,
					const char *buf, size_t count)
{
	unsigned long knob;
	int err;

	err = kstrtoul(buf, 10, &knob);
	if (err)
		return err;
	if (knob > 1)
		return -EINVAL;

	mutex_lock(&ksm_thread_mutex);
	wait_while_offlining();
	if (ksm_merge_across_nodes != knob) {
		/* The trees change shape: only when nothing is shared. */
		if (ksm_pages_shared || remove_all_stable_nodes()) {
			err = -EBUSY;
		} else if (root_stable_tree == one_stable_tree) {
			struct rb_root *roots;

			roots = (struct rb_root *)kcalloc((size_t)nr_node_ids * 2, sizeof(*roots),
							  GFP_KERNEL);
			if (!roots) {
				err = -ENOMEM;
			} else {
				root_stable_tree = roots;
				root_unstable_tree = roots + nr_node_ids;
				/* The forgotten tree may still hold items of
				 * this pass. */
				root_unstable_tree[0] = one_unstable_tree[0];
			}
		}
		if (!err) {
			WRITE_ONCE(ksm_merge_across_nodes, (unsigned int)knob);
			ksm_nr_node_ids = knob ? 1 : nr_node_ids;
		}
	}
	mutex_unlock(&ksm_thread_mutex);

	return err ? err : (ssize_t)count;
}

static ssize_t pages_shared_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%lu\n", READ_ONCE(ksm_pages_shared));
}

static ssize_t pages_sharing_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%lu\n", READ_ONCE(ksm_pages_sharing));
}

static ssize_t pages_unshared_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%lu\n", READ_ONCE(ksm_pages_unshared));
}

static ssize_t pages_volatile_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	/* Read without the lock: the difference may pass below zero. */
	long ksm_pages_volatile = (long)(READ_ONCE(ksm_rmap_items) - READ_ONCE(ksm_pages_shared) -
					 READ_ONCE(ksm_pages_sharing) -
					 READ_ONCE(ksm_pages_unshared));

	if (ksm_pages_volatile < 0)
		ksm_pages_volatile = 0;
	return sprintf(buf, "%ld\n", ksm_pages_volatile);
}

static ssize_t full_scans_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%lu\n", READ_ONCE(ksm_scan.seqnr));
}

static struct kobj_attribute sleep_millisecs_attr = { { "sleep_millisecs", 0644 },
						       sleep_millisecs_show,
						       sleep_millisecs_store };
static struct kobj_attribute pages_to_scan_attr = { { "pages_to_scan", 0644 },
						     pages_to_scan_show, pages_to_scan_store };
static struct kobj_attribute run_attr = { { "run", 0644 }, run_show, run_store };
static struct kobj_attribute pages_shared_attr = { { "pages_shared", 0444 }, pages_shared_show,
						    nullptr };
static struct kobj_attribute pages_sharing_attr = { { "pages_sharing", 0444 },
						     pages_sharing_show, nullptr };
static struct kobj_attribute pages_unshared_attr = { { "pages_unshared", 0444 },
						      pages_unshared_show, nullptr };
static struct kobj_attribute pages_volatile_attr = { { "pages_volatile", 0444 },
						      pages_volatile_show, nullptr };
static struct kobj_attribute full_scans_attr = { { "full_scans", 0444 }, full_scans_show,
						  nullptr };
static struct kobj_attribute merge_across_nodes_attr = { { "merge_across_nodes", 0644 },
							  merge_across_nodes_show,
							  merge_across_nodes_store };

static struct attribute *ksm_attrs[] = {
	&sleep_millisecs_attr.attr,
	&pages_to_scan_attr.attr,
	&run_attr.attr,
	&pages_shared_attr.attr,
	&pages_sharing_attr.attr,
	&pages_unshared_attr.attr,
	&pages_volatile_attr.attr,
	&full_scans_attr.attr,
	&merge_across_nodes_attr.attr,
	nullptr,
};

static const struct attribute_group ksm_attr_group = {
	.name = "ksm",
	.is_visible = nullptr,
	.is_bin_visible = nullptr,
	.attrs = ksm_attrs,
	.bin_attrs = nullptr,
};

/* ------------------------------------------------------------ start-up */

static void ksm_slab_free(void)
{
	kmem_cache_destroy(mm_slot_cache);
	kmem_cache_destroy(stable_node_cache);
	kmem_cache_destroy(rmap_item_cache);
	/* Registration fails with -ENOMEM from now on. */
	mm_slot_cache = nullptr;
}

static int __init ksm_slab_init(void)
{
	rmap_item_cache = kmem_cache_create("ksm_rmap_item", sizeof(struct rmap_item), 8, 0, nullptr);
	if (!rmap_item_cache)
		goto out;
	stable_node_cache =
		kmem_cache_create("ksm_stable_node", sizeof(struct stable_node), 8, 0, nullptr);
	if (!stable_node_cache)
		goto out_free1;
	mm_slot_cache = kmem_cache_create("ksm_mm_slot", sizeof(struct mm_slot), 8, 0, nullptr);
	if (!mm_slot_cache)
		goto out_free2;
	return 0;

out_free2:
	kmem_cache_destroy(stable_node_cache);
out_free1:
	kmem_cache_destroy(rmap_item_cache);
out:
	return -ENOMEM;
}

static int __init ksm_init(void)
{
	struct task_struct *ksm_thread;
	int err;

	err = ksm_slab_init();
	if (err)
		return err;

	ksm_thread = kthread_run(ksm_scan_thread, nullptr, "ksmd");
	if (IS_ERR(ksm_thread)) {
		pr_err("ksm: creating kthread failed\n");
		ksm_slab_free();
		return (int)PTR_ERR(ksm_thread);
	}

	err = sysfs_create_group(mm_kobj, &ksm_attr_group);
	if (err) {
		pr_err("ksm: register sysfs failed\n");
		kthread_stop(ksm_thread);
		ksm_slab_free();
		return err;
	}

	register_memory_notifier(&ksm_memory_callback_mem_nb);
	return 0;
}
subsys_initcall(ksm_init);

KOVRA_END_DECLS
