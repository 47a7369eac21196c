/*
 * tmpfs pages: the central lookup, reads, writes and faults, page-out to
 * swap, truncation and hole punching, fallocate with undo, and the
 * accounting of pages against the commitment, the instance's block limit
 * and the memory cgroup.
 *
 * A file's page tree holds pages and swap entries; a page that is cached
 * but not up to date was allocated by fallocate and never written, reads
 * as zeros and is removed again by a failed fallocate's undo.  Every page
 * is counted in alloced (swapped ones in swapped too); pages dropped
 * behind tmpfs's back show as alloced - swapped > nrpages and are settled
 * by shmem_recalc_inode.
 */
#include <kovra/shmem_fs.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/file.h>
#include <kovra/gfp.h>
#include <kovra/highmem.h>
#include <kovra/hugetlb.h>
#include <kovra/kernel.h>
#include <kovra/memcontrol.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mmzone.h>
#include <kovra/pagemap.h>
#include <kovra/pagevec.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/security.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <kovra/uio.h>
#include <kovra/vmstat.h>
#include <kovra/wait.h>
#include <kovra/writeback.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/huge_mm.h>
#include <kovra/migrate.h>
#include <asm/pgtable.h>
#include <kovra/attr_calls.h>

/* 512-byte blocks per page. */
#define BLOCKS_PER_PAGE (PAGE_SIZE / 512)

/* The largest index a file can reach. */
#define SHMEM_MAX_INDEX ((unsigned long)(MAX_LFS_FILESIZE >> PAGE_SHIFT))

KOVRA_BEGIN_DECLS

/* A running fallocate, published in the inode's private pointer under
 * i_lock: a hole punch has a wait queue for the faults it holds off. */
struct shmem_falloc {
	wait_queue_head_t *waitq;
	unsigned long start;
	unsigned long next;
	unsigned long nr_falloced;
	unsigned long nr_unswapped;
};

static LIST_HEAD(shmem_swaplist);
static DEFINE_MUTEX(shmem_swaplist_mutex);

/* ------------------------------------------------------- accounting */

/* The commitment of a file without the no-reserve flag is charged for
 * its whole size; a no-reserve file is charged page by page. */
static int shmem_acct_block(unsigned long flags, long pages)
{
	if (!(flags & VM_NORESERVE))
		return 0;
	return security_vm_enough_memory_mm(current->mm, pages);
}

static void shmem_unacct_blocks(unsigned long flags, long pages)
{
	if (flags & VM_NORESERVE)
		vm_unacct_memory(pages);
}

static void shmem_unacct_size(unsigned long flags, loff_t size)
{
	if (!(flags & VM_NORESERVE))
		vm_unacct_memory((long)(DIV_ROUND_UP(size, PAGE_SIZE)));
}

/* Under info->lock. */
void shmem_recalc_inode(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	long freed;

	freed = (long)(info->alloced - info->swapped - mapping_nrpages(inode->i_mapping));
	if (freed > 0) {
		struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);

		if (sbinfo->max_blocks)
			percpu_counter_add(&sbinfo->used_blocks, -freed);
		info->alloced -= (unsigned long)freed;
		inode->i_blocks -= (u64)freed * BLOCKS_PER_PAGE;
		shmem_unacct_blocks(info->flags, freed);
	}
}

/* Pages that entered or left the cache without the tree's own insertion
 * or deletion: the count is the tree's, changed under its lock like every
 * other change of it. */
static void shmem_mapping_add_pages(struct address_space *mapping, long pages)
{
	unsigned long flags;

	spin_lock_irqsave(&mapping->tree_lock, flags);
	mapping->nrpages += (unsigned long)pages;
	spin_unlock_irqrestore(&mapping->tree_lock, flags);
}

bool shmem_charge(struct inode *inode, long pages)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	unsigned long flags;

	if (shmem_acct_block(info->flags, pages))
		return false;
	/* The pages count before the recalculation below, which would
	 * otherwise take the new blocks for freed ones and give them back. */
	shmem_mapping_add_pages(inode->i_mapping, pages);
	spin_lock_irqsave(&info->lock, flags);
	info->alloced += (unsigned long)pages;
	inode->i_blocks += (u64)pages * BLOCKS_PER_PAGE;
	shmem_recalc_inode(inode);
	spin_unlock_irqrestore(&info->lock, flags);

	if (!sbinfo->max_blocks)
		return true;
	if (percpu_counter_compare(&sbinfo->used_blocks,
				   (s64)(sbinfo->max_blocks - (unsigned long)pages)) > 0) {
		shmem_mapping_add_pages(inode->i_mapping, -pages);
		spin_lock_irqsave(&info->lock, flags);
		info->alloced -= (unsigned long)pages;
		inode->i_blocks -= (u64)pages * BLOCKS_PER_PAGE;
		shmem_recalc_inode(inode);
		spin_unlock_irqrestore(&info->lock, flags);
		shmem_unacct_blocks(info->flags, pages);
		return false;
	}
	percpu_counter_add(&sbinfo->used_blocks, pages);
	return true;
}

void shmem_uncharge(struct inode *inode, long pages)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	unsigned long flags;

	spin_lock_irqsave(&info->lock, flags);
	info->alloced -= (unsigned long)pages;
	inode->i_blocks -= (u64)pages * BLOCKS_PER_PAGE;
	shmem_recalc_inode(inode);
	spin_unlock_irqrestore(&info->lock, flags);

	if (sbinfo->max_blocks)
		percpu_counter_sub(&sbinfo->used_blocks, pages);
	shmem_unacct_blocks(info->flags, pages);
}

/* ------------------------------------------------------- the page tree */

/* Replaces the entry at index, which must still be expected: 0 or
 * -ENOENT.  Under tree_lock. */
static int shmem_radix_tree_replace(struct address_space *mapping, unsigned long index,
				    void *expected, void *replacement)
{
	struct radix_tree_node *node;
	void **pslot;
	void *item;

	item = __radix_tree_lookup(&mapping->page_tree, index, &node, &pslot);
	if (!item || !pslot)
		return -ENOENT;
	if (item != expected)
		return -ENOENT;
	radix_tree_replace_slot(pslot, replacement);
	return 0;
}

/* Whether the swap entry is still at index. */
static bool shmem_confirm_swap(struct address_space *mapping, unsigned long index,
			       swp_entry_t swap)
{
	void *item;

	rcu_read_lock();
	item = radix_tree_lookup(&mapping->page_tree, index);
	rcu_read_unlock();
	return item == swp_to_radix_entry(swap);
}

static int shmem_add_to_page_cache(struct page *page, struct address_space *mapping,
				   unsigned long index, void *expected)
{
	unsigned long nr = PageTransHuge(page) ? SHMEM_HPAGE_NR : 1;
	int error = 0;

	page_ref_add(page, (int)nr);
	page->mapping = mapping;
	page->index = index;

	spin_lock_irq(&mapping->tree_lock);
	if (nr > 1) {
		void **results[1];
		unsigned long indices[1];

		if (radix_tree_gang_lookup_slot(&mapping->page_tree, results, indices, index, 1) &&
		    indices[0] < index + nr) {
			error = -EEXIST;
		} else {
			for (unsigned long i = 0; i < nr; i++) {
				error = radix_tree_insert(&mapping->page_tree, index + i, page + i);
				if (error) {
					while (i--)
						radix_tree_delete(&mapping->page_tree, index + i);
					break;
				}
			}
		}
	} else if (!expected) {
		error = radix_tree_insert(&mapping->page_tree, index, page);
	} else {
		error = shmem_radix_tree_replace(mapping, index, expected, page);
	}

	if (!error) {
		mapping->nrpages += nr;
		if (nr > 1)
			__inc_node_page_state(page, NR_SHMEM_THPS);
		__mod_node_page_state(page_pgdat(page), NR_FILE_PAGES, (long)nr);
		__mod_node_page_state(page_pgdat(page), NR_SHMEM, (long)nr);
		spin_unlock_irq(&mapping->tree_lock);
	} else {
		page->mapping = nullptr;
		spin_unlock_irq(&mapping->tree_lock);
		page_ref_add(page, -(int)nr);
	}
	return error;
}

/* Removes the swap entry at index when it is still there, and frees it. */
static int shmem_free_swap(struct address_space *mapping, unsigned long index, void *radswap)
{
	void *old;

	spin_lock_irq(&mapping->tree_lock);
	old = radix_tree_delete_item(&mapping->page_tree, index, radswap);
	spin_unlock_irq(&mapping->tree_lock);
	if (old != radswap)
		return -ENOENT;
	free_swap_and_cache(radix_to_swp_entry(radswap));
	return 0;
}

/* ------------------------------------------------------- allocation */

/* A pseudo area that carries the file's policy for index, with the page
 * offset an interleaving policy spreads by. */
static void shmem_pseudo_vma_init(struct vm_area_struct *vma, struct shmem_inode_info *info,
				  unsigned long index)
{
	memset(vma, 0, sizeof(*vma));
	vma->vm_pgoff = index + info->vfs_inode.i_ino;
	vma->vm_policy = mpol_shared_policy_lookup(&info->policy_root, index);
}

static void shmem_pseudo_vma_destroy(struct vm_area_struct *vma)
{
	mpol_put(vma->vm_policy);
}

static struct page *shmem_alloc_page(gfp_t gfp, struct shmem_inode_info *info,
				     unsigned long index)
{
	struct vm_area_struct pvma;
	struct page *page;

	shmem_pseudo_vma_init(&pvma, info, index);
	page = alloc_pages_vma(gfp, 0, &pvma, 0, numa_node_id(), false);
	shmem_pseudo_vma_destroy(&pvma);
	return page;
}

struct page *shmem_alloc_hugepage(gfp_t gfp, struct shmem_inode_info *info, unsigned long index)
{
	struct address_space *mapping = info->vfs_inode.i_mapping;
	unsigned long hindex = round_down(index, SHMEM_HPAGE_NR);
	struct vm_area_struct pvma;
	struct page *page;
	void **results[1];
	unsigned long indices[1];
	unsigned int found;

	rcu_read_lock();
	found = radix_tree_gang_lookup_slot(&mapping->page_tree, results, indices, hindex, 1);
	rcu_read_unlock();
	if (found && indices[0] < hindex + SHMEM_HPAGE_NR)
		return nullptr;

	shmem_pseudo_vma_init(&pvma, info, hindex);
	page = alloc_pages_vma(gfp | __GFP_COMP | __GFP_NORETRY | __GFP_NOWARN, SHMEM_HPAGE_ORDER,
			       &pvma, 0, numa_node_id(), true);
	shmem_pseudo_vma_destroy(&pvma);
	if (page)
		prep_transhuge_page(page);
	return page;
}

static struct page *shmem_alloc_and_acct_page(gfp_t gfp, struct shmem_inode_info *info,
					      struct shmem_sb_info *sbinfo, unsigned long index,
					      bool huge)
{
	long nr = huge ? (long)SHMEM_HPAGE_NR : 1;
	struct page *page;
	int err = -ENOSPC;

	if (shmem_acct_block(info->flags, nr))
		goto failed;
	if (sbinfo->max_blocks) {
		if (percpu_counter_compare(&sbinfo->used_blocks,
					   (s64)sbinfo->max_blocks - nr) > 0)
			goto unacct;
		percpu_counter_add(&sbinfo->used_blocks, nr);
	}

	if (huge)
		page = shmem_alloc_hugepage(gfp, info, index);
	else
		page = shmem_alloc_page(gfp, info, index);
	if (page) {
		__SetPageLocked(page);
		__SetPageSwapBacked(page);
		return page;
	}

	err = -ENOMEM;
	if (sbinfo->max_blocks)
		percpu_counter_add(&sbinfo->used_blocks, -nr);
unacct:
	shmem_unacct_blocks(info->flags, nr);
failed:
	return (struct page *)ERR_PTR(err);
}

/* Page flags are kept per small page: every page of a huge page is
 * marked, so that a lookup that finds any of them sees the state. */
static void shmem_mark_uptodate(struct page *head)
{
	for (unsigned long i = 0; i < (1UL << compound_order(head)); i++)
		SetPageUptodate(head + i);
}

/* ------------------------------------------------------- lookup */

/* Brings a swapped-out page back into the file at index. */
static int shmem_swapin_entry(struct inode *inode, unsigned long index, swp_entry_t swap,
			      struct page **pagep, gfp_t gfp, struct mm_struct *charge_mm,
			      int *fault_type)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct mem_cgroup *memcg;
	struct vm_area_struct pvma;
	struct page *page;
	int error;

	page = lookup_swap_cache(swap);
	if (!page) {
		if (fault_type)
			*fault_type |= VMF_MAJOR;
		shmem_pseudo_vma_init(&pvma, info, index);
		page = swapin_readahead(swap, gfp, &pvma, 0);
		shmem_pseudo_vma_destroy(&pvma);
		if (!page)
			return -ENOMEM;
	}
	*pagep = page;

	lock_page(page);
	if (!PageSwapCache(page) || page_private(page) != swap.val ||
	    !shmem_confirm_swap(mapping, index, swap))
		return -EEXIST;
	if (!PageUptodate(page))
		return -EIO;
	wait_on_page_writeback(page);

	error = mem_cgroup_try_charge(page, charge_mm, gfp, &memcg, false);
	if (error)
		return error;
	error = radix_tree_maybe_preload(gfp & GFP_RECLAIM_BEHAVIOUR_MASK);
	if (!error) {
		error = shmem_add_to_page_cache(page, mapping, index, swp_to_radix_entry(swap));
		radix_tree_preload_end();
	}
	if (error) {
		mem_cgroup_cancel_charge(page, memcg, false);
		/* The entry went away under us (-ENOENT): look again. */
		return error == -ENOENT ? -EEXIST : error;
	}
	mem_cgroup_commit_charge(page, memcg, true, false);

	spin_lock_irq(&info->lock);
	info->swapped--;
	shmem_recalc_inode(inode);
	spin_unlock_irq(&info->lock);

	mark_page_accessed(page);
	delete_from_swap_cache(page);
	set_page_dirty(page);
	swap_free(swap);
	return 0;
}

int shmem_getpage_gfp(struct inode *inode, unsigned long index, struct page **pagep,
		      enum sgp_type sgp, gfp_t gfp, struct mm_struct *fault_mm, int *fault_type)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo;
	struct mm_struct *charge_mm;
	struct mem_cgroup *memcg;
	struct page *page;
	swp_entry_t swap;
	enum sgp_type sgp_huge = sgp;
	unsigned long hindex = index;
	bool huge;
	int error;
	int once = 0;
	bool alloced;

	if (index > SHMEM_MAX_INDEX)
		return -EFBIG;
	if (sgp == SGP_NOHUGE || sgp == SGP_HUGE)
		sgp = SGP_CACHE;
repeat:
	swap.val = 0;
	alloced = false;
	hindex = index;
	page = (struct page *)find_lock_entry(mapping, index);
	if (radix_tree_exceptional_entry(page)) {
		swap = radix_to_swp_entry(page);
		page = nullptr;
	}

	if (sgp <= SGP_CACHE && ((loff_t)index << PAGE_SHIFT) >= i_size_read(inode)) {
		error = -EINVAL;
		goto unlock;
	}

	if (page && sgp == SGP_WRITE)
		mark_page_accessed(page);

	/* A page allocated by fallocate and never written. */
	if (page && !PageUptodate(page)) {
		if (sgp != SGP_READ)
			goto clear;
		unlock_page(page);
		put_page(page);
		page = nullptr;
	}
	if (page || (sgp == SGP_READ && !swap.val)) {
		*pagep = page;
		return 0;
	}

	sbinfo = SHMEM_SB(inode->i_sb);
	charge_mm = fault_mm ? fault_mm : current->mm;

	if (swap.val) {
		error = shmem_swapin_entry(inode, index, swap, &page, gfp, charge_mm, fault_type);
		if (error)
			goto failed;
		goto check;
	}

	huge = mapping->a_ops == &shmem_aops && shmem_should_alloc_huge(inode, index, sgp_huge);
	if (huge) {
		page = shmem_alloc_and_acct_page(gfp, info, sbinfo, index, true);
		if (IS_ERR(page))
			huge = false;
	}
alloc_nohuge:
	if (!huge) {
		page = shmem_alloc_and_acct_page(gfp, info, sbinfo, index, false);
		if (IS_ERR(page)) {
			int retry = 5;

			error = (int)PTR_ERR(page);
			page = nullptr;
			if (error != -ENOSPC)
				goto failed;
			/* Splitting a huge page beyond the end of a file may
			 * give some room back. */
			while (retry--) {
				unsigned long ret = shmem_unused_huge_shrink(sbinfo, nullptr, 1);

				if (ret == SHRINK_STOP)
					break;
				if (ret)
					goto alloc_nohuge;
			}
			goto failed;
		}
	}

	if (PageTransHuge(page))
		hindex = round_down(index, SHMEM_HPAGE_NR);
	else
		hindex = index;

	if (sgp == SGP_WRITE)
		__SetPageReferenced(page);

	error = mem_cgroup_try_charge(page, charge_mm, gfp, &memcg, PageTransHuge(page));
	if (error)
		goto unacct;
	error = radix_tree_maybe_preload_order(gfp & GFP_RECLAIM_BEHAVIOUR_MASK,
					       (int)compound_order(page));
	if (!error) {
		error = shmem_add_to_page_cache(page, mapping, hindex, nullptr);
		radix_tree_preload_end();
	}
	if (error) {
		mem_cgroup_cancel_charge(page, memcg, PageTransHuge(page));
		goto unacct;
	}
	mem_cgroup_commit_charge(page, memcg, false, PageTransHuge(page));
	lru_cache_add(page);

	spin_lock_irq(&info->lock);
	info->alloced += 1UL << compound_order(page);
	inode->i_blocks += BLOCKS_PER_PAGE << compound_order(page);
	shmem_recalc_inode(inode);
	spin_unlock_irq(&info->lock);
	alloced = true;

	/* Part of the huge page beyond the end: the shrinker may split it. */
	if (PageTransHuge(page) &&
	    (unsigned long)DIV_ROUND_UP(i_size_read(inode), PAGE_SIZE) < hindex + SHMEM_HPAGE_NR - 1)
		shmem_shrinklist_add(inode);

	/* A new page for fallocate may stay not up to date, as for a
	 * write. */
	if (sgp == SGP_FALLOC)
		sgp = SGP_WRITE;
clear:
	/* A writer clears what it does not fill; an old fallocated page
	 * found by fallocate must be cleared now, lest the undo of a later
	 * failure take the earlier allocation with it. */
	if (sgp != SGP_WRITE && !PageUptodate(page)) {
		struct page *head = compound_head(page);

		for (unsigned long i = 0; i < (1UL << compound_order(head)); i++)
			clear_highpage(head + i);
		shmem_mark_uptodate(head);
	}
check:
	/* The file may have shrunk meanwhile. */
	if (sgp <= SGP_CACHE && ((loff_t)index << PAGE_SHIFT) >= i_size_read(inode)) {
		if (alloced) {
			ClearPageDirty(page);
			delete_from_page_cache(page);
			spin_lock_irq(&info->lock);
			shmem_recalc_inode(inode);
			spin_unlock_irq(&info->lock);
		}
		error = -EINVAL;
		goto unlock;
	}
	if (PageTransHuge(compound_head(page)) && page == compound_head(page))
		page += index - page->index;
	*pagep = page;
	return 0;

unacct:
	if (sbinfo->max_blocks)
		percpu_counter_sub(&sbinfo->used_blocks, 1L << compound_order(page));
	shmem_unacct_blocks(info->flags, 1L << compound_order(page));
	if (PageTransHuge(page)) {
		unlock_page(page);
		put_page(page);
		page = nullptr;
		huge = false;
		goto alloc_nohuge;
	}
failed:
	if (swap.val && !shmem_confirm_swap(mapping, index, swap))
		error = -EEXIST;
unlock:
	if (page) {
		unlock_page(page);
		put_page(page);
	}
	if (error == -ENOSPC && !once++) {
		spin_lock_irq(&info->lock);
		shmem_recalc_inode(inode);
		spin_unlock_irq(&info->lock);
		goto repeat;
	}
	if (error == -EEXIST)
		goto repeat;
	return error;
}

int shmem_getpage(struct inode *inode, unsigned long index, struct page **pagep,
		  enum sgp_type sgp)
{
	return shmem_getpage_gfp(inode, index, pagep, sgp, mapping_gfp_mask(inode->i_mapping),
				 nullptr, nullptr);
}

struct page *shmem_read_mapping_page_gfp(struct address_space *mapping, unsigned long index,
					 gfp_t gfp)
{
	struct inode *inode = mapping->host;
	struct page *page;
	int error;

	BUG_ON(mapping->a_ops != &shmem_aops);
	error = shmem_getpage_gfp(inode, index, &page, SGP_CACHE, gfp, nullptr, nullptr);
	if (error)
		return (struct page *)ERR_PTR(error);
	unlock_page(page);
	return page;
}
EXPORT_SYMBOL_GPL(shmem_read_mapping_page_gfp);

/* ------------------------------------------------------- faults */

/* Wakes the fault and takes it off the queue, which lives on the
 * puncher's stack and may be gone once the puncher returns. */
static int synchronous_wake_function(wait_queue_t *wait, unsigned mode, int sync, void *key)
{
	int ret = default_wake_function(wait, mode, sync, key);

	list_del_init(&wait->task_list);
	return ret;
}

/* Drops mmap_sem only when it asks for a retry: not checked. */
int shmem_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
	__no_thread_safety_analysis
{
	struct inode *inode = file_inode(vma->vm_file);
	gfp_t gfp = mapping_gfp_mask(inode->i_mapping);
	enum sgp_type sgp;
	int error;
	int ret = VMF_LOCKED;

	/* A hole punch in progress over this index: wait for it rather than
	 * fill the hole again behind it. */
	if (unlikely(inode->i_private)) {
		struct shmem_falloc *shmem_falloc;

		spin_lock(&inode->i_lock);
		shmem_falloc = (struct shmem_falloc *)inode->i_private;
		if (shmem_falloc && shmem_falloc->waitq && vmf->pgoff >= shmem_falloc->start &&
		    vmf->pgoff < shmem_falloc->next) {
			wait_queue_head_t *shmem_falloc_waitq;
			DEFINE_WAIT_FUNC(shmem_fault_wait, synchronous_wake_function);

			ret = VMF_NOPAGE;
			if ((vmf->flags & FF_ALLOW_RETRY) && !(vmf->flags & FF_RETRY_NOWAIT)) {
				up_read(&vma->vm_mm->mmap_sem);
				ret = VMF_RETRY;
			}

			shmem_falloc_waitq = shmem_falloc->waitq;
			prepare_to_wait(shmem_falloc_waitq, &shmem_fault_wait, TASK_UNINTERRUPTIBLE);
			spin_unlock(&inode->i_lock);
			schedule();

			/* The queue may be freed once the puncher unpublishes
			 * it; finish the wait under i_lock, which it takes to
			 * do that. */
			spin_lock(&inode->i_lock);
			finish_wait(shmem_falloc_waitq, &shmem_fault_wait);
			spin_unlock(&inode->i_lock);
			return ret;
		}
		spin_unlock(&inode->i_lock);
	}

	sgp = SGP_CACHE;
	if (vma->vm_flags & VM_HUGEPAGE)
		sgp = SGP_HUGE;
	else if (vma->vm_flags & VM_NOHUGEPAGE)
		sgp = SGP_NOHUGE;

	error = shmem_getpage_gfp(inode, vmf->pgoff, &vmf->page, sgp, gfp, vma->vm_mm, &ret);
	if (error)
		return error == -ENOMEM ? VMF_OOM : VMF_SIGBUS;
	return ret;
}

/* ------------------------------------------------------- read and write */

ssize_t shmem_file_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file_inode(file);
	unsigned long index, offset;
	enum sgp_type sgp = SGP_READ;
	int error = 0;
	ssize_t retval = 0;
	loff_t *ppos = &iocb->ki_pos;

	/* Reads into kernel or page vectors may be spliced on: they get
	 * real pages for holes. */
	if (!iter_is_iovec(to))
		sgp = SGP_CACHE;

	index = (unsigned long)(*ppos >> PAGE_SHIFT);
	offset = (unsigned long)(*ppos & ~PAGE_MASK);

	for (;;) {
		struct page *page = nullptr;
		unsigned long end_index, nr, ret;
		loff_t i_size = i_size_read(inode);

		end_index = (unsigned long)(i_size >> PAGE_SHIFT);
		if (index > end_index)
			break;
		if (index == end_index) {
			nr = i_size & ~PAGE_MASK;
			if (nr <= offset)
				break;
		}

		error = shmem_getpage(inode, index, &page, sgp);
		if (error) {
			if (error == -EINVAL)
				error = 0;
			break;
		}
		if (page) {
			if (sgp == SGP_CACHE)
				set_page_dirty(page);
			unlock_page(page);
		}

		/* Reads do not exclude truncation: check the size again. */
		nr = PAGE_SIZE;
		i_size = i_size_read(inode);
		end_index = (unsigned long)(i_size >> PAGE_SHIFT);
		if (index == end_index) {
			nr = i_size & ~PAGE_MASK;
			if (nr <= offset) {
				if (page)
					put_page(page);
				break;
			}
		}
		nr -= offset;

		if (page) {
			if (!offset)
				mark_page_accessed(page);
		} else {
			page = virt_to_page(empty_zero_page);
			get_page(page);
		}

		ret = copy_page_to_iter(page, offset, nr, to);
		retval += (ssize_t)ret;
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= ~PAGE_MASK;

		put_page(page);
		if (!iov_iter_count(to))
			break;
		if (ret < nr) {
			error = -EFAULT;
			break;
		}
		cond_resched();
	}

	*ppos = ((loff_t)index << PAGE_SHIFT) + (loff_t)offset;
	file_accessed(file);
	return retval ? retval : error;
}

int shmem_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
		      unsigned int len, unsigned int flags, struct page **pagep, void **fsdata)
{
	struct inode *inode = mapping->host;
	struct shmem_inode_info *info = SHMEM_I(inode);
	unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);

	if (unlikely(info->seals & (F_SEAL_WRITE | F_SEAL_GROW))) {
		if (info->seals & F_SEAL_WRITE)
			return -EPERM;
		if ((info->seals & F_SEAL_GROW) && pos + len > inode->i_size)
			return -EPERM;
	}
	return shmem_getpage(inode, index, pagep, SGP_WRITE);
}

int shmem_write_end(struct file *file, struct address_space *mapping, loff_t pos,
		    unsigned int len, unsigned int copied, struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;

	if (pos + copied > inode->i_size)
		i_size_write(inode, pos + copied);

	if (!PageUptodate(page)) {
		struct page *head = compound_head(page);

		if (PageTransCompound(page)) {
			for (unsigned long i = 0; i < SHMEM_HPAGE_NR; i++) {
				if (head + i == page)
					continue;
				clear_highpage(head + i);
			}
		}
		if (copied < PAGE_SIZE) {
			unsigned int from = (unsigned int)(pos & (PAGE_SIZE - 1));

			zero_user_segments(page, 0, from, from + copied, PAGE_SIZE);
		}
		shmem_mark_uptodate(head);
	}
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
	return (int)copied;
}

/* ------------------------------------------------------- page-out */

int shmem_writepage(struct page *page, struct writeback_control *wbc)
{
	struct address_space *mapping = page->mapping;
	struct inode *inode = mapping->host;
	struct shmem_inode_info *info = SHMEM_I(inode);
	unsigned long index = page->index;
	swp_entry_t swap;

	BUG_ON(!PageLocked(page));
	if (info->flags & VM_LOCKED)
		goto redirty;
	if (!total_swap_pages)
		goto redirty;

	/* Only reclaim writes tmpfs pages: writeback and sync have nowhere
	 * to put them. */
	if (!wbc->for_reclaim) {
		WARN_ON_ONCE(1);
		goto redirty;
	}

	if (!PageUptodate(page)) {
		if (inode->i_private) {
			struct shmem_falloc *shmem_falloc;

			spin_lock(&inode->i_lock);
			shmem_falloc = (struct shmem_falloc *)inode->i_private;
			if (shmem_falloc && !shmem_falloc->waitq && index >= shmem_falloc->start &&
			    index < shmem_falloc->next)
				shmem_falloc->nr_unswapped++;
			else
				shmem_falloc = nullptr;
			spin_unlock(&inode->i_lock);
			if (shmem_falloc)
				goto redirty;
		}
		clear_highpage(page);
		SetPageUptodate(page);
	}

	swap = get_swap_page();
	if (!swap.val)
		goto redirty;
	if (mem_cgroup_try_charge_swap(page, swap))
		goto free_swap;

	/* Held until swapped is raised: swapoff unlinks inodes without
	 * swapped pages under the same mutex. */
	mutex_lock(&shmem_swaplist_mutex);
	if (list_empty(&info->swaplist))
		list_add_tail(&info->swaplist, &shmem_swaplist);

	if (add_to_swap_cache(page, swap, GFP_ATOMIC) == 0) {
		spin_lock_irq(&info->lock);
		shmem_recalc_inode(inode);
		info->swapped++;
		spin_unlock_irq(&info->lock);

		swap_shmem_alloc(swap);
		spin_lock_irq(&mapping->tree_lock);
		if (!shmem_radix_tree_replace(mapping, index, page, swp_to_radix_entry(swap))) {
			mapping->nrpages--;
			__dec_node_page_state(page, NR_FILE_PAGES);
			__dec_node_page_state(page, NR_SHMEM);
			page->mapping = nullptr;
		}
		spin_unlock_irq(&mapping->tree_lock);
		put_page(page);

		mutex_unlock(&shmem_swaplist_mutex);
		BUG_ON(page_mapped(page));
		swap_writepage(page, wbc);
		return 0;
	}
	mutex_unlock(&shmem_swaplist_mutex);
free_swap:
	swapcache_free(swap);
redirty:
	set_page_dirty(page);
	if (wbc->for_reclaim)
		return AOP_WRITEPAGE_ACTIVATE;
	unlock_page(page);
	return 0;
}

/* ------------------------------------------------------- swapoff */

/* The index of the swap entry in the file's tree, or -1 when absent. */
static long shmem_find_swap_entry(struct address_space *mapping, void *radswap)
{
	struct radix_tree_iter iter;
	void **slot;
	long found = -1;
	unsigned int checked = 0;

	rcu_read_lock();
	radix_tree_for_each_slot(slot, &mapping->page_tree, &iter, 0) {
		if (radix_tree_deref_slot(slot) == radswap) {
			found = (long)iter.index;
			break;
		}
		if ((++checked % 4096) == 0) {
			slot = radix_tree_iter_next(&iter);
			rcu_read_unlock();
			cond_resched();
			rcu_read_lock();
		}
	}
	rcu_read_unlock();
	return found;
}

/* Puts the swap-cache page back at index in place of its entry (the
 * mutex held): 0, or the error of the page tree. */
static int shmem_unuse_inode(struct shmem_inode_info *info, swp_entry_t swap, struct page **pagep)
{
	struct address_space *mapping = info->vfs_inode.i_mapping;
	void *radswap = swp_to_radix_entry(swap);
	long index;
	int error;

	index = shmem_find_swap_entry(mapping, radswap);
	if (index == -1)
		return -EAGAIN;
	/* The next search starts here: a file's entries come in runs. */
	if (shmem_swaplist.next != &info->swaplist)
		list_move_tail(&shmem_swaplist, &info->swaplist);

	error = radix_tree_maybe_preload(GFP_NOWAIT);
	if (!error) {
		error = shmem_add_to_page_cache(*pagep, mapping, (unsigned long)index, radswap);
		radix_tree_preload_end();
	}
	if (error != -ENOMEM) {
		/* The page belongs to the file now, or to nobody: either way
		 * its only copy is in memory. */
		delete_from_swap_cache(*pagep);
		set_page_dirty(*pagep);
		if (!error) {
			spin_lock_irq(&info->lock);
			info->swapped--;
			spin_unlock_irq(&info->lock);
			swap_free(swap);
		}
	}
	return error;
}

int shmem_unuse(swp_entry_t swap, struct page *page)
{
	struct list_head *pos, *next;
	struct shmem_inode_info *info;
	struct mem_cgroup *memcg;
	int error = 0;

	/* A fault or a truncation took it meanwhile. */
	if (unlikely(!PageSwapCache(page) || page_private(page) != swap.val))
		goto out;

	error = mem_cgroup_try_charge(page, current->mm, GFP_KERNEL, &memcg, false);
	if (error)
		goto out;
	error = -EAGAIN;

	mutex_lock(&shmem_swaplist_mutex);
	list_for_each_safe(pos, next, &shmem_swaplist) {
		info = list_entry(pos, struct shmem_inode_info, swaplist);
		if (info->swapped)
			error = shmem_unuse_inode(info, swap, &page);
		else
			list_del_init(&info->swaplist);
		cond_resched();
		if (error != -EAGAIN)
			break;
	}
	mutex_unlock(&shmem_swaplist_mutex);

	if (error) {
		if (error != -ENOMEM)
			error = 0;
		mem_cgroup_cancel_charge(page, memcg, false);
	} else {
		mem_cgroup_commit_charge(page, memcg, true, false);
	}
out:
	unlock_page(page);
	put_page(page);
	return error;
}

/* ------------------------------------------------------- truncation and holes */

/* A huge page the range does not cover whole is only zeroed where it
 * lies in the range: a tail page, or the head of the huge page the range
 * ends in.  True when the locked page was such a one (and is unlocked);
 * any other head is removed whole by the caller. */
static bool shmem_undo_clear_huge(struct page *page, unsigned long index, unsigned long end)
{
	if (PageTransTail(page) ||
	    (PageTransHuge(page) && index == round_down(end, SHMEM_HPAGE_NR))) {
		clear_highpage(page);
		unlock_page(page);
		return true;
	}
	return false;
}

void shmem_undo_range(struct inode *inode, loff_t lstart, loff_t lend, bool unfalloc)
{
	struct address_space *mapping = inode->i_mapping;
	struct shmem_inode_info *info = SHMEM_I(inode);
	unsigned long start = (unsigned long)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	unsigned long end = (unsigned long)((lend + 1) >> PAGE_SHIFT);
	unsigned int partial_start = (unsigned int)(lstart & (PAGE_SIZE - 1));
	unsigned int partial_end = (unsigned int)((lend + 1) & (PAGE_SIZE - 1));
	struct pagevec pvec;
	unsigned long indices[PAGEVEC_SIZE];
	long nr_swaps_freed = 0;
	unsigned long index;

	if (lend == -1)
		end = ~0UL;

	/* First pass: whatever can be had without waiting. */
	pagevec_init(&pvec, false);
	index = start;
	while (index < end) {
		unsigned int n = pagevec_lookup_entries(&pvec, mapping, index,
							(unsigned int)min(end - index,
									  (unsigned long)PAGEVEC_SIZE),
							indices);

		if (!n)
			break;
		for (unsigned int i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];

			index = indices[i];
			if (index >= end)
				break;

			if (radix_tree_exceptional_entry(page)) {
				if (unfalloc)
					continue;
				nr_swaps_freed += !shmem_free_swap(mapping, index, page);
				continue;
			}

			if (!trylock_page(page))
				continue;

			if (shmem_undo_clear_huge(page, index, end))
				continue;
			if (PageTransHuge(page)) {
				index += SHMEM_HPAGE_NR - 1;
				i += (unsigned int)(SHMEM_HPAGE_NR - 1);
			}

			if (!unfalloc || !PageUptodate(page)) {
				if (page_mapping(page) == mapping) {
					truncate_inode_page(mapping, page);
				}
			}
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		cond_resched();
		index++;
	}

	if (partial_start) {
		struct page *page = nullptr;

		shmem_getpage(inode, start - 1, &page, SGP_READ);
		if (page) {
			unsigned int top = PAGE_SIZE;

			if (start > end) {
				top = partial_end;
				partial_end = 0;
			}
			zero_user_segment(page, partial_start, top);
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
		}
	}
	if (partial_end) {
		struct page *page = nullptr;

		shmem_getpage(inode, end, &page, SGP_READ);
		if (page) {
			zero_user_segment(page, 0, partial_end);
			set_page_dirty(page);
			unlock_page(page);
			put_page(page);
		}
	}
	if (start >= end)
		goto out;

	/* Second pass: waiting for page locks, and again from the start
	 * for a full truncation until nothing is left. */
	index = start;
	while (index < end) {
		cond_resched();

		unsigned int n = pagevec_lookup_entries(&pvec, mapping, index,
							(unsigned int)min(end - index,
									  (unsigned long)PAGEVEC_SIZE),
							indices);

		if (!n) {
			if (index == start || end != ~0UL)
				break;
			index = start;
			continue;
		}
		for (unsigned int i = 0; i < pagevec_count(&pvec); i++) {
			struct page *page = pvec.pages[i];

			index = indices[i];
			if (index >= end)
				break;

			if (radix_tree_exceptional_entry(page)) {
				if (unfalloc)
					continue;
				if (shmem_free_swap(mapping, index, page)) {
					/* Swapped in meanwhile: look at it again. */
					index--;
					break;
				}
				nr_swaps_freed++;
				continue;
			}

			lock_page(page);

			bool tail = PageTransTail(page);

			if (shmem_undo_clear_huge(page, index, end)) {
				/* Restarts skip the tails already cleared,
				 * except at the last huge page. */
				if (tail && index != round_down(end, SHMEM_HPAGE_NR))
					start++;
				continue;
			}
			if (PageTransHuge(page)) {
				index += SHMEM_HPAGE_NR - 1;
				i += (unsigned int)(SHMEM_HPAGE_NR - 1);
			}

			if (!unfalloc || !PageUptodate(page)) {
				if (page_mapping(page) == mapping) {
					truncate_inode_page(mapping, page);
				} else {
					/* Swapped out meanwhile: look again. */
					unlock_page(page);
					index--;
					break;
				}
			}
			unlock_page(page);
		}
		pagevec_remove_exceptionals(&pvec);
		pagevec_release(&pvec);
		index++;
	}

out:
	spin_lock_irq(&info->lock);
	info->swapped -= (unsigned long)nr_swaps_freed;
	shmem_recalc_inode(inode);
	spin_unlock_irq(&info->lock);
}

void shmem_truncate_range(struct inode *inode, loff_t lstart, loff_t lend)
{
	shmem_undo_range(inode, lstart, lend, false);
	inode->i_ctime = inode->i_mtime = current_time(inode);
}
EXPORT_SYMBOL_GPL(shmem_truncate_range);

void shmem_evict_inode(struct inode *inode)
{
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);

	if (inode->i_mapping->a_ops == &shmem_aops) {
		shmem_unacct_size(info->flags, inode->i_size);
		inode->i_size = 0;
		shmem_truncate_range(inode, 0, (loff_t)-1);
		if (!list_empty(&info->shrinklist)) {
			spin_lock(&sbinfo->shrinklist_lock);
			if (!list_empty(&info->shrinklist)) {
				list_del_init(&info->shrinklist);
				sbinfo->shrinklist_len--;
			}
			spin_unlock(&sbinfo->shrinklist_lock);
		}
		if (!list_empty(&info->swaplist)) {
			mutex_lock(&shmem_swaplist_mutex);
			list_del_init(&info->swaplist);
			mutex_unlock(&shmem_swaplist_mutex);
		}
	}

	/* Nothing else can reach the list any more. */
	struct simple_xattr *xattr, *nxattr;

	list_for_each_entry_safe(xattr, nxattr, &info->xattrs.head, list) {
		kfree(xattr->name);
		kfree(xattr);
	}
	WARN_ON(inode->i_blocks);
	shmem_free_inode(inode->i_sb);
	clear_inode(inode);
}

long shmem_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file_inode(file);
	struct shmem_sb_info *sbinfo = SHMEM_SB(inode->i_sb);
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct shmem_falloc shmem_falloc;
	unsigned long start, index, end;
	int error;

	if (mode & ~(FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE))
		return -EOPNOTSUPP;

	inode_lock(inode);

	if (mode & FALLOC_FL_PUNCH_HOLE) {
		struct address_space *mapping = file->f_mapping;
		loff_t unmap_start = round_up(offset, (loff_t)PAGE_SIZE);
		loff_t unmap_end = round_down(offset + len, (loff_t)PAGE_SIZE) - 1;
		wait_queue_head_t shmem_falloc_waitq;

		if (info->seals & F_SEAL_WRITE) {
			error = -EPERM;
			goto out;
		}

		init_waitqueue_head(&shmem_falloc_waitq);
		shmem_falloc.waitq = &shmem_falloc_waitq;
		shmem_falloc.start = (unsigned long)(unmap_start >> PAGE_SHIFT);
		shmem_falloc.next = (unsigned long)((unmap_end + 1) >> PAGE_SHIFT);
		spin_lock(&inode->i_lock);
		inode->i_private = &shmem_falloc;
		spin_unlock(&inode->i_lock);

		if ((u64)unmap_end > (u64)unmap_start)
			unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
		shmem_truncate_range(inode, offset, offset + len - 1);

		spin_lock(&inode->i_lock);
		inode->i_private = nullptr;
		wake_up_all(&shmem_falloc_waitq);
		WARN_ON_ONCE(!list_empty(&shmem_falloc_waitq.task_list));
		spin_unlock(&inode->i_lock);
		error = 0;
		goto out;
	}

	error = inode_newsize_ok(inode, offset + len);
	if (error)
		goto out;

	if ((info->seals & F_SEAL_GROW) && offset + len > inode->i_size) {
		error = -EPERM;
		goto out;
	}

	start = (unsigned long)(offset >> PAGE_SHIFT);
	end = (unsigned long)((offset + len + PAGE_SIZE - 1) >> PAGE_SHIFT);
	/* More than the instance could ever hold fails at once. */
	if (sbinfo->max_blocks && end - start > sbinfo->max_blocks) {
		error = -ENOSPC;
		goto out;
	}

	shmem_falloc.waitq = nullptr;
	shmem_falloc.start = start;
	shmem_falloc.next = start;
	shmem_falloc.nr_falloced = 0;
	shmem_falloc.nr_unswapped = 0;
	spin_lock(&inode->i_lock);
	inode->i_private = &shmem_falloc;
	spin_unlock(&inode->i_lock);

	for (index = start; index < end; index++) {
		struct page *page;

		if (signal_pending(current))
			error = -EINTR;
		else if (shmem_falloc.nr_unswapped > shmem_falloc.nr_falloced)
			error = -ENOMEM;
		else
			error = shmem_getpage(inode, index, &page, SGP_FALLOC);
		if (error) {
			/* Only what this call left unwritten goes. */
			if (index > start)
				shmem_undo_range(inode, (loff_t)start << PAGE_SHIFT,
						 ((loff_t)index << PAGE_SHIFT) - 1, true);
			goto undone;
		}

		/* Reclaim may skip pages of the range allocated so far. */
		spin_lock(&inode->i_lock);
		shmem_falloc.next++;
		if (!PageUptodate(page))
			shmem_falloc.nr_falloced++;
		spin_unlock(&inode->i_lock);

		/* Dirty, so that reclaim swaps the page rather than drop it. */
		set_page_dirty(page);
		unlock_page(page);
		put_page(page);
		cond_resched();
	}

	if (!(mode & FALLOC_FL_KEEP_SIZE) && offset + len > inode->i_size) {
		pagecache_zero_past_eof(inode, inode->i_size, offset + len);
		i_size_write(inode, offset + len);
	}
	inode->i_ctime = current_time(inode);
undone:
	spin_lock(&inode->i_lock);
	inode->i_private = nullptr;
	spin_unlock(&inode->i_lock);
out:
	inode_unlock(inode);
	return error;
}

/* ------------------------------------------------------- swap usage and locking */

unsigned long shmem_partial_swap_usage(struct address_space *mapping, unsigned long start,
				       unsigned long end)
{
	void *entries[PAGEVEC_SIZE];
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long swapped = 0;
	unsigned int n;

	while (start < end &&
	       (n = find_get_entries(mapping, start, PAGEVEC_SIZE, entries, indices))) {
		for (unsigned int i = 0; i < n; i++) {
			if (radix_tree_exceptional_entry(entries[i])) {
				if (indices[i] < end)
					swapped++;
			} else {
				put_page((struct page *)entries[i]);
			}
		}
		start = indices[n - 1] + 1;
		cond_resched();
	}
	return swapped << PAGE_SHIFT;
}

unsigned long shmem_swap_usage(struct vm_area_struct *vma)
{
	struct inode *inode = file_inode(vma->vm_file);
	struct shmem_inode_info *info = SHMEM_I(inode);
	struct address_space *mapping = inode->i_mapping;
	unsigned long swapped = READ_ONCE(info->swapped);

	if (!swapped)
		return 0;
	if (!vma->vm_pgoff && vma->vm_end - vma->vm_start >= (unsigned long)inode->i_size)
		return swapped << PAGE_SHIFT;
	return shmem_partial_swap_usage(mapping, vma->vm_pgoff,
					vma->vm_pgoff + ((vma->vm_end - vma->vm_start) >> PAGE_SHIFT));
}

int shmem_lock(struct file *file, int lock, struct user_struct *user)
{
	struct inode *inode = file_inode(file);
	struct shmem_inode_info *info = SHMEM_I(inode);
	int retval = -ENOMEM;

	inode_lock(inode);
	if (lock && !(info->flags & VM_LOCKED)) {
		if (!user_shm_lock((size_t)inode->i_size, user))
			goto out_nomem;
		info->flags |= VM_LOCKED;
		mapping_set_unevictable(file->f_mapping);
	}
	if (!lock && (info->flags & VM_LOCKED) && user) {
		user_shm_unlock((size_t)inode->i_size, user);
		info->flags &= ~VM_LOCKED;
		mapping_clear_unevictable(file->f_mapping);
	}
	retval = 0;
out_nomem:
	inode_unlock(inode);
	return retval;
}

void shmem_unlock_mapping(struct address_space *mapping)
{
	struct pagevec pvec;
	unsigned long indices[PAGEVEC_SIZE];
	unsigned long index = 0;

	pagevec_init(&pvec, false);
	while (!mapping_unevictable(mapping)) {
		pvec.nr = find_get_entries(mapping, index, PAGEVEC_SIZE, (void **)pvec.pages,
					   indices);
		if (!pvec.nr)
			break;
		index = indices[pvec.nr - 1] + 1;
		pagevec_remove_exceptionals(&pvec);
		check_move_unevictable_pages(pvec.pages, (int)pvec.nr);
		pagevec_release(&pvec);
		cond_resched();
	}
}

const struct address_space_operations shmem_aops = {
	.writepage = shmem_writepage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = shmem_write_begin,
	.write_end = shmem_write_end,
	.migratepage = migrate_page,
	.error_remove_page = generic_error_remove_page,
};

KOVRA_END_DECLS
