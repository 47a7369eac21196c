/*
 * Reverse mapping.  An anonymous page points at the anon_vma of the area
 * that first mapped it; each area that may map pages of an anon_vma is
 * linked to it by an anon_vma_chain in its interval tree, so that a walk
 * from the page visits only the areas whose range covers the page's
 * offset.  Forked children share their parents' anon_vmas (pages not yet
 * copied on write are found in both), and an anon_vma that no area uses
 * any more is reused by the next generation instead of growing the
 * family by one per fork.
 *
 * Lock order: mmap_sem, the mapping's i_mmap_rwsem, the anon_vma root's
 * rwsem, page_table_lock, the page-table locks.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/hugetlb.h>
#include <kovra/ksm.h>
#include <kovra/list.h>
#include <kovra/memcontrol.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmu_notifier.h>
#include <kovra/pagemap.h>
#include <kovra/rcupdate.h>
#include <kovra/rmap.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/smp.h>
#include <kovra/spinlock.h>
#include <kovra/start.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <kovra/vmstat.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

static struct kmem_cache *anon_vma_cachep;
static struct kmem_cache *anon_vma_chain_cachep;

/* Transparent huge pages are compound pages that are not pool pages. */
static inline bool page_trans_huge(struct page *page)
{
	return PageHead(page) && !PageHuge(page);
}

static inline int hpage_nr_pages(struct page *page)
{
	return page_trans_huge(page) ? HPAGE_PMD_NR : 1;
}

/* ------------------------------------------------------- anon_vma objects */

static void anon_vma_ctor(void *data)
{
	struct anon_vma *anon_vma = (struct anon_vma *)data;

	init_rwsem(&anon_vma->rwsem);
	anon_vma->refcount.set_relaxed(0);
	anon_vma->rb_root = RB_ROOT;
}

void __init anon_vma_init(void)
{
	anon_vma_cachep = kmem_cache_create("anon_vma", sizeof(struct anon_vma), 0,
					    SLAB_RCU_DEFERRED_FREE | SLAB_PANIC_ON_FAIL |
						    SLAB_MEMCG_CHARGED,
					    anon_vma_ctor);
	anon_vma_chain_cachep = kmem_cache_create("anon_vma_chain", sizeof(struct anon_vma_chain),
						  0, SLAB_PANIC_ON_FAIL | SLAB_MEMCG_CHARGED,
						  nullptr);
}

static struct anon_vma *anon_vma_alloc(void)
{
	struct anon_vma *anon_vma =
		(struct anon_vma *)kmem_cache_alloc(anon_vma_cachep, GFP_KERNEL);

	if (anon_vma) {
		anon_vma->refcount.set_relaxed(1);
		/* The self-parent link of a new root. */
		anon_vma->degree = 1;
		anon_vma->root = anon_vma;
		anon_vma->parent = anon_vma;
	}
	return anon_vma;
}

static void anon_vma_free(struct anon_vma *anon_vma)
{
	/*
	 * page_lock_anon_vma_read may have found this object under RCU and
	 * be about to drop the root's read lock after its last reference:
	 * cycling the lock waits for it to finish.
	 */
	if (rwsem_is_locked(&anon_vma->root->rwsem)) {
		anon_vma_lock_write(anon_vma);
		anon_vma_unlock_write(anon_vma);
	}
	kmem_cache_free(anon_vma_cachep, anon_vma);
}

void __put_anon_vma(struct anon_vma *anon_vma)
{
	struct anon_vma *root = anon_vma->root;

	anon_vma_free(anon_vma);
	if (root != anon_vma && root->refcount.dec_and_test_acq_rel())
		anon_vma_free(root);
}

static struct anon_vma_chain *anon_vma_chain_alloc(gfp_t gfp)
{
	return (struct anon_vma_chain *)kmem_cache_alloc(anon_vma_chain_cachep, gfp);
}

static void anon_vma_chain_free(struct anon_vma_chain *avc)
{
	kmem_cache_free(anon_vma_chain_cachep, avc);
}

static void anon_vma_chain_link(struct vm_area_struct *vma, struct anon_vma_chain *avc,
				struct anon_vma *anon_vma)
{
	avc->vma = vma;
	avc->anon_vma = anon_vma;
	list_add(&avc->same_vma, &vma->anon_vma_chain);
	anon_vma_interval_tree_insert(avc, &anon_vma->rb_root);
}

/* ------------------------------------------------------- areas and roots */

/* Two neighbours whose pages could have come from one area. */
static bool anon_vma_compatible(struct vm_area_struct *a, struct vm_area_struct *b)
{
	return a->vm_end == b->vm_start && mpol_equal(a->vm_policy, b->vm_policy) &&
	       a->vm_file == b->vm_file &&
	       !((a->vm_flags ^ b->vm_flags) & ~(VM_READ | VM_WRITE | VM_EXEC | VM_SOFTDIRTY)) &&
	       b->vm_pgoff == a->vm_pgoff + ((b->vm_start - a->vm_start) >> PAGE_SHIFT);
}

/* Only an anon_vma linked to nothing but its own area can be shared with
 * a neighbour without making walks visit foreign areas. */
static struct anon_vma *reusable_anon_vma(struct vm_area_struct *old, struct vm_area_struct *a,
					  struct vm_area_struct *b)
{
	if (anon_vma_compatible(a, b)) {
		struct anon_vma *anon_vma = READ_ONCE(old->anon_vma);

		if (anon_vma && list_is_singular(&old->anon_vma_chain))
			return anon_vma;
	}
	return nullptr;
}

struct anon_vma *find_mergeable_anon_vma(struct vm_area_struct *vma)
{
	struct anon_vma *anon_vma = nullptr;

	if (vma->vm_next)
		anon_vma = reusable_anon_vma(vma->vm_next, vma, vma->vm_next);
	if (!anon_vma && vma->vm_prev)
		anon_vma = reusable_anon_vma(vma->vm_prev, vma->vm_prev, vma);
	return anon_vma;
}

int anon_vma_prepare(struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	struct anon_vma *anon_vma, *allocated = nullptr;
	struct anon_vma_chain *avc;

	if (likely(vma->anon_vma))
		return 0;

	avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		return -ENOMEM;
	anon_vma = find_mergeable_anon_vma(vma);
	if (!anon_vma) {
		anon_vma = anon_vma_alloc();
		if (!anon_vma) {
			anon_vma_chain_free(avc);
			return -ENOMEM;
		}
		allocated = anon_vma;
	}

	anon_vma_lock_write(anon_vma);
	/* Threads faulting in one area at once meet here. */
	spin_lock(&mm->page_table_lock);
	if (likely(!vma->anon_vma)) {
		vma->anon_vma = anon_vma;
		anon_vma_chain_link(vma, avc, anon_vma);
		anon_vma->degree++;
		allocated = nullptr;
		avc = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	anon_vma_unlock_write(anon_vma);

	if (unlikely(allocated))
		put_anon_vma(allocated);
	if (unlikely(avc))
		anon_vma_chain_free(avc);
	return 0;
}

/* Every anon_vma of one area shares a root: its lock is taken once.
 * Not checked by the analysis. */
static struct anon_vma *lock_anon_vma_root(struct anon_vma *root, struct anon_vma *anon_vma)
	__no_thread_safety_analysis
{
	struct anon_vma *new_root = anon_vma->root;

	if (new_root != root) {
		if (WARN_ON_ONCE(root))
			up_write(&root->rwsem);
		root = new_root;
		down_write(&root->rwsem);
	}
	return root;
}

/* Releases the root lock_anon_vma_root took, if any: not checked. */
static void unlock_anon_vma_root(struct anon_vma *root)
	__no_thread_safety_analysis
{
	if (root)
		up_write(&root->rwsem);
}

int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src)
{
	struct anon_vma_chain *avc, *pavc;
	struct anon_vma *root = nullptr;

	/* Oldest first, so that the adopted anon_vma is the oldest unused one. */
	list_for_each_entry_reverse(pavc, &src->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma;

		avc = anon_vma_chain_alloc(GFP_NOWAIT | __GFP_NOWARN);
		if (unlikely(!avc)) {
			unlock_anon_vma_root(root);
			root = nullptr;
			avc = anon_vma_chain_alloc(GFP_KERNEL);
			if (!avc)
				goto enomem_failure;
		}
		anon_vma = pavc->anon_vma;
		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_chain_link(dst, avc, anon_vma);

		/* Reuse an anon_vma no area uses and with at most one child:
		 * long fork chains then stop growing. */
		if (!dst->anon_vma && anon_vma != src->anon_vma && anon_vma->degree < 2)
			dst->anon_vma = anon_vma;
	}
	if (dst->anon_vma)
		dst->anon_vma->degree++;
	unlock_anon_vma_root(root);
	return 0;

enomem_failure:
	dst->anon_vma = nullptr;
	unlink_anon_vmas(dst);
	return -ENOMEM;
}

int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma)
{
	struct anon_vma_chain *avc;
	struct anon_vma *anon_vma;
	int error;

	if (!pvma->anon_vma)
		return 0;

	vma->anon_vma = nullptr;
	error = anon_vma_clone(vma, pvma);
	if (error)
		return error;
	if (vma->anon_vma)
		return 0;

	anon_vma = anon_vma_alloc();
	if (!anon_vma)
		goto out_error;
	avc = anon_vma_chain_alloc(GFP_KERNEL);
	if (!avc)
		goto out_error_free_anon_vma;

	anon_vma->root = pvma->anon_vma->root;
	anon_vma->parent = pvma->anon_vma;
	/* The root's lock serves the family: it lives as long as any member. */
	get_anon_vma(anon_vma->root);
	vma->anon_vma = anon_vma;
	anon_vma_lock_write(anon_vma);
	anon_vma_chain_link(vma, avc, anon_vma);
	anon_vma->parent->degree++;
	anon_vma_unlock_write(anon_vma);
	return 0;

out_error_free_anon_vma:
	put_anon_vma(anon_vma);
out_error:
	unlink_anon_vmas(vma);
	return -ENOMEM;
}

void unlink_anon_vmas(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc, *next;
	struct anon_vma *root = nullptr;

	/* Newest first: the root goes last. */
	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma = avc->anon_vma;

		root = lock_anon_vma_root(root, anon_vma);
		anon_vma_interval_tree_remove(avc, &anon_vma->rb_root);

		/* Left empty: released below, once the root lock is dropped. */
		if (RB_EMPTY_ROOT(&anon_vma->rb_root)) {
			anon_vma->parent->degree--;
			continue;
		}
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
	if (vma->anon_vma)
		vma->anon_vma->degree--;
	unlock_anon_vma_root(root);

	list_for_each_entry_safe(avc, next, &vma->anon_vma_chain, same_vma) {
		struct anon_vma *anon_vma = avc->anon_vma;

		WARN_ON_ONCE(anon_vma->degree);
		put_anon_vma(anon_vma);
		list_del(&avc->same_vma);
		anon_vma_chain_free(avc);
	}
}

void anon_vma_merge(struct vm_area_struct *vma, struct vm_area_struct *next)
{
	WARN_ON_ONCE(vma->anon_vma != next->anon_vma);
	unlink_anon_vmas(next);
}

/* ------------------------------------------------------- lock-free lookup */

/*
 * The anon_vma of a mapped anonymous page, read once under the caller's
 * RCU read lock.  The cache is type-stable under RCU: a stale pointer
 * still points at some anon_vma, and a mapped check after taking a
 * reference or the lock confirms it.
 */
static struct anon_vma *mapped_anon_vma_rcu(struct page *page)
{
	unsigned long anon_mapping = (unsigned long)READ_ONCE(page->mapping);

	if ((anon_mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		return nullptr;
	if (!page_mapped(page))
		return nullptr;
	return (struct anon_vma *)(anon_mapping - PAGE_MAPPING_ANON);
}

struct anon_vma *page_get_anon_vma(struct page *page)
{
	struct anon_vma *anon_vma;

	rcu_read_lock();
	anon_vma = mapped_anon_vma_rcu(page);
	if (!anon_vma)
		goto out;
	if (!anon_vma->refcount.inc_not_zero_acq_rel()) {
		anon_vma = nullptr;
		goto out;
	}
	if (!page_mapped(page)) {
		rcu_read_unlock();
		put_anon_vma(anon_vma);
		return nullptr;
	}
out:
	rcu_read_unlock();
	return anon_vma;
}

/* Takes or releases anon_vma->root->rwsem, root_anon_vma->rwsem on some paths
 * only: not checked. */
struct anon_vma *page_lock_anon_vma_read(struct page *page)
	__no_thread_safety_analysis
{
	struct anon_vma *anon_vma, *root_anon_vma;

	rcu_read_lock();
	anon_vma = mapped_anon_vma_rcu(page);
	if (!anon_vma)
		goto out;
	root_anon_vma = READ_ONCE(anon_vma->root);
	if (down_read_trylock(&root_anon_vma->rwsem)) {
		if (!page_mapped(page)) {
			up_read(&root_anon_vma->rwsem);
			anon_vma = nullptr;
		}
		goto out;
	}

	/* The lock is busy: pin the object, leave RCU and sleep for it. */
	if (!anon_vma->refcount.inc_not_zero_acq_rel()) {
		anon_vma = nullptr;
		goto out;
	}
	if (!page_mapped(page)) {
		rcu_read_unlock();
		put_anon_vma(anon_vma);
		return nullptr;
	}
	rcu_read_unlock();
	anon_vma_lock_read(anon_vma);

	if (anon_vma->refcount.dec_and_test_acq_rel()) {
		/* The last reference went while we slept: nothing is left
		 * to walk. */
		anon_vma_unlock_read(anon_vma);
		__put_anon_vma(anon_vma);
		anon_vma = nullptr;
	}
	return anon_vma;

out:
	rcu_read_unlock();
	return anon_vma;
}

/* Releases the lock page_lock_anon_vma_read found at run time: not checked. */
void page_unlock_anon_vma_read(struct anon_vma *anon_vma)
	__no_thread_safety_analysis
{
	anon_vma_unlock_read(anon_vma);
}

/* ------------------------------------------------------- map counts */

/* The offset of an address in the area's object, in base pages (in huge
 * pages for a huge-page area). */
static unsigned long linear_page_index(struct vm_area_struct *vma, unsigned long address)
{
	if (unlikely(vma->vm_flags & VM_HUGETLB))
		return linear_hugepage_index(vma, address);
	return ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma)
{
	struct anon_vma *anon_vma = vma->anon_vma;

	page = compound_head(page);
	/* One store: lock-free readers see the old or the new anon_vma. */
	WRITE_ONCE(page->mapping,
		   (struct address_space *)((unsigned long)anon_vma + PAGE_MAPPING_ANON));
}

static void __page_set_anon_rmap(struct page *page, struct vm_area_struct *vma,
				 unsigned long address, int exclusive)
{
	struct anon_vma *anon_vma = vma->anon_vma;

	BUG_ON(!anon_vma);
	if (PageAnon(page))
		return;
	/* A page not exclusive to this area may be found through any member
	 * of the family: point it at the root. */
	if (!exclusive)
		anon_vma = anon_vma->root;
	page->mapping = (struct address_space *)((unsigned long)anon_vma + PAGE_MAPPING_ANON);
	page->index = linear_page_index(vma, address);
}

void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address,
			bool compound)
{
	do_page_add_anon_rmap(page, vma, address, compound ? RMAP_COMPOUND : 0);
}

void do_page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address,
			   int flags)
{
	bool compound = flags & RMAP_COMPOUND;
	bool first;

	if (compound)
		first = compound_mapcount_ptr(page)->inc_and_test();
	else
		first = page->_mapcount.inc_and_test();

	if (first) {
		int nr = compound ? hpage_nr_pages(page) : 1;

		if (compound)
			__inc_node_page_state(page, NR_ANON_THPS);
		__mod_node_page_state(page_pgdat(page), NR_ANON_MAPPED, nr);
	}
	if (unlikely(PageKsm(page)))
		return;
	if (first)
		__page_set_anon_rmap(page, vma, address, flags & RMAP_EXCLUSIVE);
}

void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma,
			    unsigned long address, bool compound)
{
	int nr = compound ? hpage_nr_pages(page) : 1;

	__SetPageSwapBacked(page);
	if (compound) {
		compound_mapcount_ptr(page)->set_relaxed(0);
		__inc_node_page_state(page, NR_ANON_THPS);
	} else {
		page->_mapcount.set_relaxed(0);
	}
	__mod_node_page_state(page_pgdat(page), NR_ANON_MAPPED, nr);
	__page_set_anon_rmap(page, vma, address, 1);
}

void hugepage_add_anon_rmap(struct page *page, struct vm_area_struct *vma,
			    unsigned long address)
{
	if (compound_mapcount_ptr(page)->inc_and_test())
		__page_set_anon_rmap(page, vma, address, 0);
}

void hugepage_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma,
				unsigned long address)
{
	compound_mapcount_ptr(page)->set_relaxed(0);
	__page_set_anon_rmap(page, vma, address, 1);
}

void page_dup_rmap(struct page *page, bool compound)
{
	(compound ? compound_mapcount_ptr(page) : &page->_mapcount)->inc_relaxed();
}

void page_add_file_rmap(struct page *page, bool compound)
{
	int nr = 1;

	lock_page_memcg(page);
	if (compound && page_trans_huge(page)) {
		nr = 0;
		for (int i = 0; i < HPAGE_PMD_NR; i++)
			if (page[i]._mapcount.inc_and_test())
				nr++;
		if (compound_mapcount_ptr(page)->inc_and_test())
			__inc_node_page_state(page, NR_SHMEM_PMDMAPPED);
	} else {
		if (PageTransCompound(page)) {
			struct page *head = compound_head(page);

			SetPagePrivate2(&head[1]);	/* mapped by entries as well */
			if (PageMlocked(head))
				clear_page_mlock(head);
		}
		if (!page->_mapcount.inc_and_test())
			nr = 0;
	}
	if (nr) {
		__mod_node_page_state(page_pgdat(page), NR_FILE_MAPPED, nr);
		mem_cgroup_update_page_stat(page, MEM_CGROUP_STAT_FILE_MAPPED, nr);
	}
	unlock_page_memcg(page);
}

static void page_remove_file_rmap(struct page *page, bool compound)
{
	int nr = 1;

	lock_page_memcg(page);
	if (unlikely(PageHuge(page))) {
		compound_mapcount_ptr(page)->dec();
		goto out;
	}
	if (compound && page_trans_huge(page)) {
		nr = 0;
		for (int i = 0; i < HPAGE_PMD_NR; i++)
			if (page[i]._mapcount.add_negative(-1))
				nr++;
		if (!compound_mapcount_ptr(page)->add_negative(-1))
			goto out;
		__dec_node_page_state(page, NR_SHMEM_PMDMAPPED);
	} else {
		if (!page->_mapcount.add_negative(-1))
			goto out;
	}
	__mod_node_page_state(page_pgdat(page), NR_FILE_MAPPED, -nr);
	mem_cgroup_update_page_stat(page, MEM_CGROUP_STAT_FILE_MAPPED, -nr);
	if (unlikely(PageMlocked(page)))
		clear_page_mlock(page);
out:
	unlock_page_memcg(page);
}

static void page_remove_anon_compound_rmap(struct page *page)
{
	int nr = 0;

	if (!compound_mapcount_ptr(page)->add_negative(-1))
		return;
	if (unlikely(PageHuge(page)))
		return;
	__dec_node_page_state(page, NR_ANON_THPS);

	if (TestClearPagePrivate2(&page[1])) {
		/* Entry mappings of subpages remain: count those that went. */
		for (int i = 0; i < HPAGE_PMD_NR; i++)
			if (page[i]._mapcount.add_negative(-1))
				nr++;
	} else {
		nr = HPAGE_PMD_NR;
	}
	if (unlikely(PageMlocked(page)))
		clear_page_mlock(page);
	if (nr) {
		__mod_node_page_state(page_pgdat(page), NR_ANON_MAPPED, -nr);
		deferred_split_huge_page(page);
	}
}

void page_remove_rmap(struct page *page, bool compound)
{
	if (!PageAnon(page)) {
		page_remove_file_rmap(page, compound);
		return;
	}
	if (compound) {
		page_remove_anon_compound_rmap(page);
		return;
	}
	if (!page->_mapcount.add_negative(-1))
		return;

	/* The mapping stays set: it is cleared when the page is freed. */
	__dec_node_page_state(page, NR_ANON_MAPPED);
	if (unlikely(PageMlocked(page)))
		clear_page_mlock(page);
	if (PageTransCompound(page))
		deferred_split_huge_page(compound_head(page));
}

/* ------------------------------------------------------- walks */

/* The offset of a page in its object, in the units of the areas that map it. */
static unsigned long page_to_pgoff(struct page *page)
{
	struct page *head = compound_head(page);

	if (unlikely(PageHuge(page)))
		return page->index << compound_order(page);
	return head->index + (unsigned long)(page - head);
}

static unsigned long vma_address_of(unsigned long pgoff, struct vm_area_struct *vma)
{
	return vma->vm_start + ((pgoff - vma->vm_pgoff) << PAGE_SHIFT);
}

/* Takes or releases anon_vma->root->rwsem on some paths only: not checked. */
static struct anon_vma *rmap_walk_anon_lock(struct page *page, struct rmap_walk_control *rwc)
	__no_thread_safety_analysis
{
	struct anon_vma *anon_vma;

	if (rwc->anon_lock)
		return rwc->anon_lock(page);
	anon_vma = page_anon_vma(page);
	if (!anon_vma)
		return nullptr;
	anon_vma_lock_read(anon_vma);
	return anon_vma;
}

/* Hands anon_vma->root->rwsem over to or from its caller: not checked. */
static int rmap_walk_anon(struct page *page, struct rmap_walk_control *rwc, bool locked)
	__no_thread_safety_analysis
{
	struct anon_vma *anon_vma;
	struct anon_vma_chain *avc;
	unsigned long pgoff;
	int ret = SWAP_AGAIN;

	if (locked) {
		anon_vma = page_anon_vma(page);
		BUG_ON(!anon_vma);
	} else {
		anon_vma = rmap_walk_anon_lock(page, rwc);
	}
	if (!anon_vma)
		return ret;

	pgoff = page_to_pgoff(page);
	for (avc = anon_vma_interval_tree_iter_first(&anon_vma->rb_root, pgoff, pgoff); avc;
	     avc = anon_vma_interval_tree_iter_next(avc, pgoff, pgoff)) {
		struct vm_area_struct *vma = avc->vma;
		unsigned long address = vma_address_of(pgoff, vma);

		cond_resched();
		if (rwc->invalid_vma && rwc->invalid_vma(vma, rwc->arg))
			continue;
		ret = rwc->rmap_one(page, vma, address, rwc->arg);
		if (ret != SWAP_AGAIN)
			break;
		if (rwc->done && rwc->done(page))
			break;
	}
	if (!locked)
		anon_vma_unlock_read(anon_vma);
	return ret;
}

/*
 * File pages are found through their mapping's tree of areas.  A mapping
 * has no tree of areas yet (no area carries a file), so a file page can
 * only be mapped by a special mapping or a driver's insertion, which
 * reclaim, migration and writeback never unmap.
 */
static int rmap_walk_file(struct page *page, struct rmap_walk_control *rwc, bool locked)
{
	BUG_ON(!PageLocked(page));
	return SWAP_AGAIN;
}

int rmap_walk(struct page *page, struct rmap_walk_control *rwc)
{
	if (unlikely(PageKsm(page)))
		return rmap_walk_ksm(page, rwc);
	if (PageAnon(page))
		return rmap_walk_anon(page, rwc, false);
	return rmap_walk_file(page, rwc, false);
}

int rmap_walk_locked(struct page *page, struct rmap_walk_control *rwc)
{
	BUG_ON(PageKsm(page));
	if (PageAnon(page))
		return rmap_walk_anon(page, rwc, true);
	return rmap_walk_file(page, rwc, true);
}

/* ------------------------------------------------------- finding entries */

pmd_t *mm_find_pmd(struct mm_struct *mm, unsigned long address)
{
	pgd_t *pgd = pgd_offset(mm, address);
	pud_t *pud;
	pmd_t *pmd, pmde;

	if (!pgd_present(*pgd))
		return nullptr;
	pud = pud_offset(pgd, address);
	if (!pud_present(*pud))
		return nullptr;
	pmd = pmd_offset(pud, address);
	/* Read once: a huge-page collapse or split may change it under us. */
	pmde = __pmd(READ_ONCE(pmd->pmd));
	if (!pmd_present(pmde) || pmd_trans_huge(pmde))
		return nullptr;
	return pmd;
}

/* Takes or releases ptl on some paths only: not checked. */
pte_t *__page_check_address(struct page *page, struct mm_struct *mm, unsigned long address,
			    spinlock_t **ptlp, int sync)
	__no_thread_safety_analysis
{
	pte_t *pte;
	spinlock_t *ptl;

	if (unlikely(PageHuge(page))) {
		pte = huge_pte_offset(mm, address);
		if (!pte)
			return nullptr;
		ptl = &mm->page_table_lock;
	} else {
		pmd_t *pmd = mm_find_pmd(mm, address);

		if (!pmd)
			return nullptr;
		pte = pte_offset_map(pmd, address);
		if (!sync && !pte_present(*pte))
			return nullptr;
		ptl = pte_lockptr(mm, pmd);
	}

	spin_lock(ptl);
	if (pte_present(*pte) && page_to_pfn(page) == pte_pfn(*pte)) {
		*ptlp = ptl;
		return pte;
	}
	spin_unlock(ptl);
	return nullptr;
}

/* Takes or releases ptl on some paths only: not checked. */
bool page_check_address_transhuge(struct page *page, struct mm_struct *mm,
				  unsigned long address, pmd_t **pmdp, pte_t **ptep,
				  spinlock_t **ptlp)
	__no_thread_safety_analysis
{
	pgd_t *pgd;
	pud_t *pud;
	pmd_t *pmd;
	pte_t *pte;
	spinlock_t *ptl;

	if (unlikely(PageHuge(page))) {
		pte = huge_pte_offset(mm, address);
		if (!pte)
			return false;
		ptl = &mm->page_table_lock;
		pmd = nullptr;
		goto check_pte;
	}

	pgd = pgd_offset(mm, address);
	if (!pgd_present(*pgd))
		return false;
	pud = pud_offset(pgd, address);
	if (!pud_present(*pud))
		return false;
	pmd = pmd_offset(pud, address);

	if (pmd_trans_huge(*pmd)) {
		ptl = pmd_lockptr(mm, pmd);
		spin_lock(ptl);
		if (!pmd_present(*pmd))
			goto unlock_pmd;
		if (unlikely(!pmd_trans_huge(*pmd))) {
			/* Split meanwhile: look at the entries. */
			spin_unlock(ptl);
			goto map_pte;
		}
		if (pmd_page(*pmd) != page)
			goto unlock_pmd;
		pte = nullptr;
		goto found;
unlock_pmd:
		spin_unlock(ptl);
		return false;
	} else {
		pmd_t pmde = __pmd(READ_ONCE(pmd->pmd));

		if (!pmd_present(pmde) || pmd_trans_huge(pmde))
			return false;
	}
map_pte:
	pte = pte_offset_map(pmd, address);
	if (!pte_present(*pte))
		return false;
	ptl = pte_lockptr(mm, pmd);
check_pte:
	spin_lock(ptl);
	if (!pte_present(*pte)) {
		spin_unlock(ptl);
		return false;
	}
	/* Any subpage of a huge page counts. */
	if (pte_pfn(*pte) - page_to_pfn(page) >= (unsigned long)hpage_nr_pages(page)) {
		spin_unlock(ptl);
		return false;
	}
found:
	*ptep = pte;
	*pmdp = pmd;
	*ptlp = ptl;
	return true;
}

/* Page-table locks are chosen at run time: not checked. */
int page_mapped_in_vma(struct page *page, struct vm_area_struct *vma)
	__no_thread_safety_analysis
{
	unsigned long address = vma_address_of(page_to_pgoff(page), vma);
	spinlock_t *ptl;
	pte_t *pte;

	if (unlikely(address < vma->vm_start || address >= vma->vm_end))
		return 0;
	pte = page_check_address(page, vma->vm_mm, address, &ptl, 1);
	if (!pte)
		return 0;
	spin_unlock(ptl);
	return 1;
}

unsigned long page_address_in_vma(struct page *page, struct vm_area_struct *vma)
{
	unsigned long address;

	if (PageAnon(page)) {
		struct anon_vma *page_av = page_anon_vma(page);

		if (!vma->anon_vma || !page_av || vma->anon_vma->root != page_av->root)
			return -EFAULT;
	} else if (page->mapping) {
		if (!vma->vm_file || vma->vm_file->f_mapping != page->mapping)
			return -EFAULT;
	} else {
		return -EFAULT;
	}
	address = vma_address_of(page_to_pgoff(page), vma);
	if (unlikely(address < vma->vm_start || address >= vma->vm_end))
		return -EFAULT;
	return address;
}

/* ------------------------------------------------------- referenced */

struct page_referenced_arg {
	int mapcount;
	int referenced;
	unsigned long vm_flags;
	struct mem_cgroup *memcg;
};

/* The page-table lock is chosen at run time: not checked. */
static int page_referenced_one(struct page *page, struct vm_area_struct *vma,
			       unsigned long address, void *arg)
	__no_thread_safety_analysis
{
	struct page_referenced_arg *pra = (struct page_referenced_arg *)arg;
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pmd_t *pmd;
	pte_t *pte;
	int referenced = 0;

	if (!page_check_address_transhuge(page, mm, address, &pmd, &pte, &ptl))
		return SWAP_AGAIN;

	if (vma->vm_flags & VM_LOCKED) {
		spin_unlock(ptl);
		pra->vm_flags |= VM_LOCKED;
		return SWAP_FAIL;
	}

	if (pte) {
		int young = ptep_clear_flush_young(vma, address, pte);

		young |= mmu_notifier_clear_flush_young(mm, address, address + PAGE_SIZE);
		/* Sequential readers' pages are not worth keeping active. */
		if (young && likely(!(vma->vm_flags & VM_SEQ_READ)))
			referenced++;
	} else {
		int young = pmdp_clear_flush_young(vma, address, pmd);

		young |= mmu_notifier_clear_flush_young(mm, address, address + PMD_SIZE);
		if (young)
			referenced++;
	}
	spin_unlock(ptl);

	if (referenced) {
		pra->referenced++;
		pra->vm_flags |= vma->vm_flags;
	}
	pra->mapcount--;
	if (!pra->mapcount)
		return SWAP_SUCCESS;
	return SWAP_AGAIN;
}

static bool invalid_page_referenced_vma(struct vm_area_struct *vma, void *arg)
{
	struct page_referenced_arg *pra = (struct page_referenced_arg *)arg;

	return !mm_match_cgroup(vma->vm_mm, pra->memcg);
}

int page_referenced(struct page *page, int is_locked, struct mem_cgroup *memcg,
		    unsigned long *vm_flags)
{
	struct page_referenced_arg pra = { total_mapcount(page), 0, 0, memcg };
	struct rmap_walk_control rwc = {};
	int we_locked = 0;

	rwc.rmap_one = page_referenced_one;
	rwc.arg = &pra;
	rwc.anon_lock = page_lock_anon_vma_read;

	*vm_flags = 0;
	if (!page_mapped(page))
		return 0;
	if (!page_rmapping(page))
		return 0;
	if (!is_locked && (!PageAnon(page) || PageKsm(page))) {
		we_locked = trylock_page(page);
		if (!we_locked)
			return 1;
	}
	if (memcg)
		rwc.invalid_vma = invalid_page_referenced_vma;

	rmap_walk(page, &rwc);
	*vm_flags = pra.vm_flags;
	if (we_locked)
		unlock_page(page);
	return pra.referenced;
}

/* ------------------------------------------------------- write-protect */

/* The page-table lock is chosen at run time: not checked. */
static int page_mkclean_one(struct page *page, struct vm_area_struct *vma,
			    unsigned long address, void *arg)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	int *cleaned = (int *)arg;
	spinlock_t *ptl;
	pte_t *pte;
	int ret = 0;

	pte = page_check_address(page, mm, address, &ptl, 1);
	if (!pte)
		return SWAP_AGAIN;
	if (pte_dirty(*pte) || pte_write(*pte)) {
		pte_t entry = ptep_clear_flush(vma, address, pte);

		entry = pte_wrprotect(entry);
		entry = pte_mkclean(entry);
		set_pte_at(mm, address, pte, entry);
		ret = 1;
	}
	spin_unlock(ptl);
	if (ret) {
		mmu_notifier_invalidate_page(mm, address);
		(*cleaned)++;
	}
	return SWAP_AGAIN;
}

static bool invalid_mkclean_vma(struct vm_area_struct *vma, void *arg)
{
	return !(vma->vm_flags & VM_SHARED);
}

int page_mkclean(struct page *page)
{
	struct rmap_walk_control rwc = {};
	int cleaned = 0;

	BUG_ON(!PageLocked(page));
	if (!page_mapped(page))
		return 0;
	if (!page_mapping(page))
		return 0;
	rwc.arg = &cleaned;
	rwc.rmap_one = page_mkclean_one;
	rwc.invalid_vma = invalid_mkclean_vma;
	rmap_walk(page, &rwc);
	return cleaned;
}

/* ------------------------------------------------------- unmapping */

struct rmap_private {
	enum ttu_flags flags;
	int lazyfreed;
};

/* Batching the flush only pays when other CPUs may hold the translation. */
static bool should_defer_flush(struct mm_struct *mm, enum ttu_flags flags)
{
	bool ret = false;

	if (!(flags & TTU_BATCH_FLUSH))
		return false;
	if (cpumask_any_but(mm_cpumask(mm), get_cpu()) < (unsigned int)nr_cpu_ids)
		ret = true;
	put_cpu();
	return ret;
}

static void set_tlb_ubc_flush_pending(struct mm_struct *mm, bool writable)
{
	struct tlbflush_unmap_batch *tlb_ubc = &current->tlb_ubc;

	cpumask_or(&tlb_ubc->cpumask, &tlb_ubc->cpumask, mm_cpumask(mm));
	tlb_ubc->flush_required = true;
	/* A dirty entry may sit writable in a stale translation: writeback
	 * must flush before it starts. */
	if (writable)
		tlb_ubc->writable = true;
}

void try_to_unmap_flush(void)
{
	struct tlbflush_unmap_batch *tlb_ubc = &current->tlb_ubc;
	int cpu;

	if (!tlb_ubc->flush_required)
		return;
	cpu = get_cpu();
	if (cpumask_test_cpu(cpu, &tlb_ubc->cpumask))
		__flush_tlb();
	if (cpumask_any_but(&tlb_ubc->cpumask, cpu) < (unsigned int)nr_cpu_ids)
		native_flush_tlb_others(&tlb_ubc->cpumask, nullptr, 0, TLB_FLUSH_ALL);
	cpumask_clear(&tlb_ubc->cpumask);
	tlb_ubc->flush_required = false;
	tlb_ubc->writable = false;
	put_cpu();
}

void try_to_unmap_flush_dirty(void)
{
	if (current->tlb_ubc.writable)
		try_to_unmap_flush();
}

/* The page-table lock is chosen at run time: not checked. */
static int try_to_unmap_one(struct page *page, struct vm_area_struct *vma, unsigned long address,
			    void *arg)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	struct rmap_private *rp = (struct rmap_private *)arg;
	enum ttu_flags flags = rp->flags;
	int ret = SWAP_AGAIN;
	spinlock_t *ptl;
	pte_t *pte, pteval;

	/* Munlock learns nothing from areas that are not locked. */
	if ((flags & TTU_MUNLOCK) && !(vma->vm_flags & VM_LOCKED))
		return ret;

	if (flags & TTU_SPLIT_HUGE_PMD) {
		split_huge_pmd_address(vma, address, flags & TTU_MIGRATION, page);
		if (page_mapcount(page) == 0)
			return ret;
	}

	pte = page_check_address(page, mm, address, &ptl, PageTransCompound(page));
	if (!pte)
		return ret;

	if (!(flags & TTU_IGNORE_MLOCK)) {
		if (vma->vm_flags & VM_LOCKED) {
			/* Entry-mapped subpages of huge pages are never locked. */
			if (!PageTransCompound(page))
				mlock_vma_page(page);
			ret = SWAP_MLOCK;
			goto out_unmap;
		}
		if (flags & TTU_MUNLOCK)
			goto out_unmap;
	}
	if (!(flags & TTU_IGNORE_ACCESS)) {
		int young = ptep_clear_flush_young(vma, address, pte);

		young |= mmu_notifier_clear_flush_young(mm, address, address + PAGE_SIZE);
		if (young) {
			ret = SWAP_FAIL;
			goto out_unmap;
		}
	}

	if (should_defer_flush(mm, flags)) {
		pteval = ptep_get_and_clear(mm, address, pte);
		set_tlb_ubc_flush_pending(mm, pte_dirty(pteval));
	} else {
		pteval = ptep_clear_flush(vma, address, pte);
	}

	/* The entry is gone: its dirty bit moves to the page. */
	if (pte_dirty(pteval))
		set_page_dirty(page);
	update_hiwater_rss(mm);

	if (PageHWPoison(page) && !(flags & TTU_IGNORE_HWPOISON)) {
		if (PageHuge(page))
			mm->hugetlb_usage.sub_relaxed(1L << compound_order(page));
		else
			add_mm_counter(mm, mm_counter(page), -1);
		set_pte_at(mm, address, pte,
			   swp_entry_to_pte(swp_entry(SWP_HWPOISON, page_to_pfn(page))));
	} else if (flags & TTU_MIGRATION) {
		/* A fault on the entry waits for the migration to end. */
		pte_t swp_pte = swp_entry_to_pte(
			swp_entry(pte_write(pteval) ? SWP_MIGRATION_WRITE : SWP_MIGRATION_READ,
				  page_to_pfn(page)));

		if (pte_soft_dirty(pteval))
			swp_pte = pte_swp_mksoft_dirty(swp_pte);
		set_pte_at(mm, address, pte, swp_pte);
	} else if (PageAnon(page)) {
		swp_entry_t entry = { page_private(page) };
		pte_t swp_pte;

		if (!PageDirty(page) && (flags & TTU_LZFREE)) {
			/* Lazily freed and not written since: dropped. */
			add_mm_counter(mm, MM_ANONPAGES, -1);
			rp->lazyfreed++;
			goto discard;
		}
		/* Only a page in the swap cache has a slot to point at. */
		if (!PageSwapCache(page) || swap_duplicate(entry) < 0) {
			set_pte_at(mm, address, pte, pteval);
			ret = SWAP_FAIL;
			goto out_unmap;
		}
		if (list_empty(&mm->mmlist)) {
			spin_lock(&mmlist_lock);
			if (list_empty(&mm->mmlist))
				list_add(&mm->mmlist, &init_mm.mmlist);
			spin_unlock(&mmlist_lock);
		}
		add_mm_counter(mm, MM_ANONPAGES, -1);
		add_mm_counter(mm, MM_SWAPENTS, 1);
		swp_pte = swp_entry_to_pte(entry);
		if (pte_soft_dirty(pteval))
			swp_pte = pte_swp_mksoft_dirty(swp_pte);
		set_pte_at(mm, address, pte, swp_pte);
	} else {
		add_mm_counter(mm, mm_counter(page), -1);
	}

discard:
	page_remove_rmap(page, PageHuge(page));
	put_page(page);

out_unmap:
	spin_unlock(ptl);
	if (ret != SWAP_FAIL && ret != SWAP_MLOCK && !(flags & TTU_MUNLOCK))
		mmu_notifier_invalidate_page(mm, address);
	return ret;
}

/* An exec stack still being set up: its pages may move under the
 * argument copy, so migration leaves it alone. */
static bool invalid_migration_vma(struct vm_area_struct *vma, void *arg)
{
	return (vma->vm_flags & VM_GROWSDOWN) &&
	       (vma->vm_flags & (VM_RAND_READ | VM_SEQ_READ)) == (VM_RAND_READ | VM_SEQ_READ);
}

static int page_mapcount_is_zero(struct page *page)
{
	return !page_mapcount(page);
}

static int page_not_mapped(struct page *page)
{
	return !page_mapped(page);
}

int try_to_unmap(struct page *page, enum ttu_flags flags)
{
	struct rmap_private rp = { flags, 0 };
	struct rmap_walk_control rwc = {};
	int ret;

	rwc.rmap_one = try_to_unmap_one;
	rwc.arg = &rp;
	rwc.done = page_mapcount_is_zero;
	rwc.anon_lock = page_lock_anon_vma_read;
	if ((flags & TTU_MIGRATION) && !PageKsm(page) && PageAnon(page))
		rwc.invalid_vma = invalid_migration_vma;

	if (flags & TTU_RMAP_LOCKED)
		ret = rmap_walk_locked(page, &rwc);
	else
		ret = rmap_walk(page, &rwc);

	if (ret != SWAP_MLOCK && !page_mapcount(page)) {
		ret = SWAP_SUCCESS;
		if (rp.lazyfreed && !PageDirty(page))
			ret = SWAP_LZFREE;
	}
	return ret;
}

int try_to_munlock(struct page *page)
{
	struct rmap_private rp = { TTU_MUNLOCK, 0 };
	struct rmap_walk_control rwc = {};

	rwc.rmap_one = try_to_unmap_one;
	rwc.arg = &rp;
	rwc.done = page_not_mapped;
	rwc.anon_lock = page_lock_anon_vma_read;
	return rmap_walk(page, &rwc);
}

KOVRA_END_DECLS
