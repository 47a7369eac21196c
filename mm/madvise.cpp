/*
 * madvise: advice on how a range will be used.  Flag advice changes the
 * areas (splitting or merging them); the rest drops pages, frees them
 * lazily, reads ahead, punches holes in the backing file or injects
 * memory errors.
 */
#include <kovra/kernel.h>
#include <kovra/attr_calls.h>
#include <kovra/blkdev.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/gup.h>
#include <kovra/huge_mm.h>
#include <kovra/hugetlb.h>
#include <kovra/ksm.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mman.h>
#include <kovra/mmu_gather.h>
#include <kovra/mmu_notifier.h>
#include <kovra/pagemap.h>
#include <kovra/pagewalk.h>
#include <kovra/printk.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/shmem_fs.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

static bool madvise_behavior_valid(int behavior)
{
	switch (behavior) {
	case MADV_NORMAL: case MADV_RANDOM: case MADV_SEQUENTIAL: case MADV_WILLNEED:
	case MADV_DONTNEED: case MADV_FREE: case MADV_REMOVE: case MADV_DONTFORK:
	case MADV_DOFORK: case MADV_MERGEABLE: case MADV_UNMERGEABLE: case MADV_HUGEPAGE:
	case MADV_NOHUGEPAGE: case MADV_DONTDUMP: case MADV_DODUMP:
		return true;
	default:
		return false;
	}
}

/* Advice that only reads the area list: the rest changes areas. */
static bool madvise_need_mmap_write(int behavior)
{
	return behavior != MADV_WILLNEED && behavior != MADV_DONTNEED && behavior != MADV_FREE &&
	       behavior != MADV_REMOVE;
}

/* Flag advice on [start, end) of one area. */
static long madvise_behavior(struct vm_area_struct *vma, struct vm_area_struct **prev,
			     unsigned long start, unsigned long end, int behavior)
{
	unsigned long new_flags = vma->vm_flags;
	int error = 0;

	switch (behavior) {
	case MADV_NORMAL:
		new_flags &= ~(VM_SEQ_READ | VM_RAND_READ);
		break;
	case MADV_RANDOM:
		new_flags = (new_flags & ~VM_SEQ_READ) | VM_RAND_READ;
		break;
	case MADV_SEQUENTIAL:
		new_flags = (new_flags & ~VM_RAND_READ) | VM_SEQ_READ;
		break;
	case MADV_DONTFORK:
		new_flags |= VM_DONTCOPY;
		break;
	case MADV_DOFORK:
		if (vma->vm_flags & VM_IO)
			return -EINVAL;
		new_flags &= ~VM_DONTCOPY;
		break;
	case MADV_DONTDUMP:
		new_flags |= VM_DONTDUMP;
		break;
	case MADV_DODUMP:
		if (new_flags & VM_SPECIAL)
			return -EINVAL;
		new_flags &= ~VM_DONTDUMP;
		break;
	case MADV_MERGEABLE:
	case MADV_UNMERGEABLE:
		error = ksm_madvise(vma, start, end, behavior, &new_flags);
		break;
	case MADV_HUGEPAGE:
	case MADV_NOHUGEPAGE:
		error = hugepage_madvise(vma, &new_flags, behavior);
		break;
	}
	if (error)
		return error == -ENOMEM ? -EAGAIN : error;

	if (new_flags == vma->vm_flags) {
		*prev = vma;
		return 0;
	}
	error = vma_modify_flags(&vma, prev, start, end, new_flags);
	if (error)
		return error == -ENOMEM ? -EAGAIN : error;
	vma->vm_flags = new_flags;
	return 0;
}

/* ------------------------------------------------------- read-ahead */

static int swapin_walk_pmd_entry(pmd_t *pmd, unsigned long start, unsigned long end,
				 struct mm_walk *walk)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)walk->private_;

	if (pmd_none(*pmd) || pmd_trans_unstable(pmd))
		return 0;
	for (unsigned long index = start; index != end; index += PAGE_SIZE) {
		spinlock_t *ptl;
		pte_t *ptep = pte_offset_map_lock(vma->vm_mm, pmd, index, &ptl);
		pte_t pte = *ptep;
		swp_entry_t entry;
		struct page *page;

		pte_unmap_unlock(ptep, ptl);
		if (pte_present(pte) || pte_none(pte))
			continue;
		entry = pte_to_swp_entry(pte);
		if (unlikely(non_swap_entry(entry)))
			continue;
		page = read_swap_cache_async(entry, GFP_HIGHUSER_MOVABLE, vma, index);
		if (page)
			put_page(page);
	}
	return 0;
}

static void shmem_swapin_range(struct vm_area_struct *vma, unsigned long start, unsigned long end,
			       struct address_space *mapping)
{
	for (; start < end; start += PAGE_SIZE) {
		unsigned long index = ((start - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
		void *entry = find_get_entry(mapping, index);
		struct page *page;

		if (!radix_tree_exceptional_entry(entry)) {
			if (entry)
				put_page((struct page *)entry);
			continue;
		}
		page = read_swap_cache_async(radix_to_swp_entry(entry), GFP_HIGHUSER_MOVABLE, nullptr,
					     0);
		if (page)
			put_page(page);
	}
	lru_add_drain();
}

static long madvise_willneed(struct vm_area_struct *vma, struct vm_area_struct **prev,
			     unsigned long start, unsigned long end)
{
	struct file *file = vma->vm_file;

	*prev = vma;
	if (!file) {
		struct mm_walk walk = {};

		walk.pmd_entry = swapin_walk_pmd_entry;
		walk.mm = vma->vm_mm;
		walk.private_ = vma;
		walk_page_range(start, end, &walk);
		lru_add_drain();
		return 0;
	}
	if (shmem_mapping(file->f_mapping)) {
		shmem_swapin_range(vma, start, end, file->f_mapping);
		return 0;
	}
	if (IS_DAX(file_inode(file)))
		return 0;

	start = ((start - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	if (end > vma->vm_end)
		end = vma->vm_end;
	end = ((end - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	force_page_cache_readahead(file->f_mapping, file, start, end - start);
	return 0;
}

/* ------------------------------------------------- dropping pages */

static long madvise_dontneed(struct vm_area_struct *vma, struct vm_area_struct **prev,
			     unsigned long start, unsigned long end)
{
	*prev = vma;
	if (vma->vm_flags & (VM_LOCKED | VM_HUGETLB | VM_PFNMAP))
		return -EINVAL;
	zap_page_range(vma, start, end - start, nullptr);
	return 0;
}

struct madvise_free_private {
	struct mmu_gather *tlb;
	struct vm_area_struct *vma;
};

static int madvise_free_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
				  struct mm_walk *walk)
{
	struct madvise_free_private *priv = (struct madvise_free_private *)walk->private_;
	struct mmu_gather *tlb = priv->tlb;
	struct vm_area_struct *vma = priv->vma;
	struct mm_struct *mm = tlb->mm;
	spinlock_t *ptl;
	pte_t *orig_pte, *pte;
	int nr_swap = 0;

	if (pmd_trans_huge(*pmd) && madvise_free_huge_pmd(tlb, vma, pmd, addr, end))
		return 0;
	if (pmd_trans_unstable(pmd))
		return 0;

	orig_pte = pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pte_t ptent = *pte;
		struct page *page;

		if (pte_none(ptent))
			continue;
		if (!pte_present(ptent)) {
			swp_entry_t entry = pte_to_swp_entry(ptent);

			if (non_swap_entry(entry))
				continue;
			nr_swap--;
			free_swap_and_cache(entry);
			pte_clear(pte);
			continue;
		}
		page = vm_normal_page(vma, addr, ptent);
		if (!page)
			continue;

		if (PageTransCompound(page)) {
			/* Only a page this area alone maps can be split. */
			if (page_mapcount(page) != 1 || !trylock_page(page))
				break;
			get_page(page);
			pte_unmap_unlock(orig_pte, ptl);
			if (split_huge_page(page)) {
				unlock_page(page);
				put_page(page);
				orig_pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
				break;
			}
			unlock_page(page);
			put_page(page);
			orig_pte = pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
			pte--;
			addr -= PAGE_SIZE;
			continue;
		}

		if (PageSwapCache(page) || PageDirty(page)) {
			if (!trylock_page(page))
				continue;
			if (page_mapcount(page) != 1) {
				unlock_page(page);
				continue;
			}
			if (PageSwapCache(page) && !try_to_free_swap(page)) {
				unlock_page(page);
				continue;
			}
			ClearPageDirty(page);
			unlock_page(page);
		}

		if (pte_young(ptent) || pte_dirty(ptent)) {
			/* Reclaim frees a clean old page without writing it; a
			 * write before that makes it dirty and keeps it. */
			ptent = ptep_get_and_clear(mm, addr, pte);
			ptent = pte_mkclean(pte_mkold(ptent));
			set_pte_at(mm, addr, pte, ptent);
			if (PageActive(page))
				deactivate_page(page);
			__tlb_adjust_range(tlb, addr);
		}
	}
	if (nr_swap) {
		if (current->mm == mm)
			sync_mm_rss(mm);
		add_mm_counter(mm, MM_SWAPENTS, nr_swap);
	}
	pte_unmap_unlock(orig_pte, ptl);
	cond_resched();
	return 0;
}

static int madvise_free_single_vma(struct vm_area_struct *vma, unsigned long start_addr,
				   unsigned long end_addr)
{
	struct mm_struct *mm = vma->vm_mm;
	struct madvise_free_private priv;
	struct mm_walk walk = {};
	struct mmu_gather tlb;
	unsigned long start, end;

	if (vma->vm_flags & (VM_LOCKED | VM_HUGETLB | VM_PFNMAP))
		return -EINVAL;
	/* Only anonymous memory can be freed lazily. */
	if (vma->vm_ops)
		return -EINVAL;
	start = max(vma->vm_start, start_addr);
	if (start >= vma->vm_end)
		return -EINVAL;
	end = min(vma->vm_end, end_addr);
	if (end <= vma->vm_start)
		return -EINVAL;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm, start, end);
	update_hiwater_rss(mm);
	mmu_notifier_invalidate_range_start(mm, start, end);
	priv.tlb = &tlb;
	priv.vma = vma;
	walk.pmd_entry = madvise_free_pte_range;
	walk.mm = mm;
	walk.private_ = &priv;
	walk_page_range(start, end, &walk);
	mmu_notifier_invalidate_range_end(mm, start, end);
	tlb_finish_mmu(&tlb, start, end);
	return 0;
}

static long madvise_free(struct vm_area_struct *vma, struct vm_area_struct **prev,
			 unsigned long start, unsigned long end)
{
	/* Without swap space a lazily freed page would be freed at once
	 * anyway. */
	if (nr_swap_pages.read_relaxed() <= 0)
		return madvise_dontneed(vma, prev, start, end);
	*prev = vma;
	return madvise_free_single_vma(vma, start, end);
}

/* Takes or releases current->mm->mmap_sem on some paths only: not checked. */
static long madvise_remove(struct vm_area_struct *vma, struct vm_area_struct **prev,
			   unsigned long start, unsigned long end)
	__no_thread_safety_analysis
{
	struct file *f;
	loff_t offset;
	int error;

	/* The lock is dropped: the caller looks the next area up again. */
	*prev = nullptr;
	if (vma->vm_flags & VM_LOCKED)
		return -EINVAL;
	f = vma->vm_file;
	if (!f || !f->f_mapping || !f->f_mapping->host)
		return -EINVAL;
	if ((vma->vm_flags & (VM_SHARED | VM_WRITE)) != (VM_SHARED | VM_WRITE))
		return -EACCES;

	offset = (loff_t)(start - vma->vm_start) + ((loff_t)vma->vm_pgoff << PAGE_SHIFT);
	get_file(f);
	up_read(&current->mm->mmap_sem);
	error = vfs_fallocate(f, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset,
			      (loff_t)(end - start));
	fput(f);
	down_read(&current->mm->mmap_sem);
	return error;
}

/* ------------------------------------------------- memory failures */

static int madvise_inject_error(int behavior, unsigned long start, unsigned long end)
{
	struct page *page;

	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	while (start < end) {
		unsigned long addr = start;
		int ret = get_user_pages_fast(start, 1, 0, &page);

		if (ret != 1)
			return ret;
		start += PAGE_SIZE << compound_order(compound_head(page));
		if (PageHWPoison(page)) {
			put_page(page);
			continue;
		}
		if (behavior == MADV_SOFT_OFFLINE) {
			pr_info("Soft offlining page %#lx at %#lx\n", page_to_pfn(page), addr);
			ret = soft_offline_page(page, MF_COUNT_INCREASED);
		} else {
			pr_info("Injecting memory failure for page %#lx at %#lx\n", page_to_pfn(page),
				addr);
			ret = memory_failure(page_to_pfn(page), 0, MF_COUNT_INCREASED);
		}
		if (ret)
			return ret;
	}
	return 0;
}

static long madvise_vma(struct vm_area_struct *vma, struct vm_area_struct **prev,
			unsigned long start, unsigned long end, int behavior)
{
	switch (behavior) {
	case MADV_REMOVE:
		return madvise_remove(vma, prev, start, end);
	case MADV_WILLNEED:
		return madvise_willneed(vma, prev, start, end);
	case MADV_FREE:
		return madvise_free(vma, prev, start, end);
	case MADV_DONTNEED:
		return madvise_dontneed(vma, prev, start, end);
	default:
		return madvise_behavior(vma, prev, start, end, behavior);
	}
}

/* Takes mm->mmap_sem in the mode its callee chooses, or hands it on: not checked. */
long sys_madvise(unsigned long start, size_t len_in, int behavior)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = current->mm;
	bool write = madvise_need_mmap_write(behavior);
	struct vm_area_struct *vma, *prev;
	int unmapped_error = 0;
	long error = -EINVAL;
	unsigned long end, tmp;
	struct blk_plug plug;
	size_t len;

	if (behavior == MADV_HWPOISON || behavior == MADV_SOFT_OFFLINE)
		return madvise_inject_error(behavior, start, start + len_in);
	if (!madvise_behavior_valid(behavior))
		return error;
	if (start & ~PAGE_MASK)
		return error;
	len = (len_in + ~PAGE_MASK) & PAGE_MASK;
	/* A length that rounds up to nothing wrapped. */
	if (len_in && !len)
		return error;
	end = start + len;
	if (end < start)
		return error;
	error = 0;
	if (end == start)
		return error;

	if (write) {
		if (down_write_killable(&mm->mmap_sem))
			return -EINTR;
	} else {
		down_read(&mm->mmap_sem);
	}

	vma = find_vma_prev(mm, start, &prev);
	if (vma && start > vma->vm_start)
		prev = vma;

	blk_start_plug(&plug);
	for (;;) {
		error = -ENOMEM;
		if (!vma)
			goto out;
		/* A hole: remembered, and the walk goes on. */
		if (start < vma->vm_start) {
			unmapped_error = -ENOMEM;
			start = vma->vm_start;
			if (start >= end)
				goto out;
		}
		tmp = min(vma->vm_end, end);
		error = madvise_vma(vma, &prev, start, tmp, behavior);
		if (error)
			goto out;
		start = tmp;
		if (prev && start < prev->vm_end)
			start = prev->vm_end;
		error = unmapped_error;
		if (start >= end)
			goto out;
		if (prev)
			vma = prev->vm_next;
		else
			vma = find_vma(mm, start);
	}
out:
	blk_finish_plug(&plug);
	if (write)
		up_write(&mm->mmap_sem);
	else
		up_read(&mm->mmap_sem);
	return error;
}

KOVRA_END_DECLS
