/*
 * Filling the missing pages of a userfault-registered range.
 *
 * A monitor resolves a fault by installing page contents itself: a copy
 * of a page of its own memory or the shared zero page.  Every install
 * happens under mmap_sem for reading and the pte lock and only into an
 * empty entry, so whichever of a fault, a second resolver or this code
 * gets there first wins and the others see -EEXIST (or the page).
 *
 * The source is read with page faults disabled while mmap_sem is held:
 * the source may be memory of the same address space that needs a fault
 * of its own.  When that copy faults, the lock is dropped, the page is
 * filled with faults allowed, and the whole walk starts again from the
 * same position, re-validating the area, with the filled page ready.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/highmem.h>
#include <kovra/memcontrol.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/uaccess.h>
#include <kovra/userfaultfd_k.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

pmd_t *mm_alloc_pmd(struct mm_struct *mm, unsigned long address)
{
	pgd_t *pgd = pgd_offset(mm, address);
	pud_t *pud = pud_alloc(mm, pgd, address);

	if (!pud)
		return nullptr;
	return pmd_alloc(mm, pud, address);
}

/* One copied page.  *pagep carries a page whose copy faulted to the
 * caller and back: it is installed without copying again. */
static int mcopy_atomic_pte(struct mm_struct *dst_mm, pmd_t *dst_pmd,
			    struct vm_area_struct *dst_vma, unsigned long dst_addr,
			    unsigned long src_addr, struct page **pagep)
{
	struct mem_cgroup *memcg;
	struct page *page;
	spinlock_t *ptl;
	pte_t entry, *dst_pte;

	if (!*pagep) {
		void *kaddr;
		unsigned long left;

		page = alloc_page_vma(GFP_HIGHUSER_MOVABLE, dst_vma, dst_addr);
		if (!page)
			return -ENOMEM;
		kaddr = kmap_atomic(page);
		left = copy_from_user(kaddr, (const void __user *)src_addr, PAGE_SIZE);
		kunmap_atomic(kaddr);
		if (unlikely(left)) {
			*pagep = page;
			return -EFAULT;
		}
	} else {
		page = *pagep;
		*pagep = nullptr;
	}

	/* The contents are visible before the entry that exposes them. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	SetPageUptodate(page);

	if (mem_cgroup_try_charge(page, dst_mm, GFP_KERNEL, &memcg, false)) {
		put_page(page);
		return -ENOMEM;
	}

	entry = mk_pte(page, dst_vma->vm_page_prot);
	if (dst_vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(pte_mkdirty(pte_mksoft_dirty(entry)));

	dst_pte = pte_offset_map_lock(dst_mm, dst_pmd, dst_addr, &ptl);
	if (!pte_none(*dst_pte)) {
		pte_unmap_unlock(dst_pte, ptl);
		mem_cgroup_cancel_charge(page, memcg, false);
		put_page(page);
		return -EEXIST;
	}
	add_mm_counter_fast(dst_mm, MM_ANONPAGES, 1);
	page_add_new_anon_rmap(page, dst_vma, dst_addr, false);
	mem_cgroup_commit_charge(page, memcg, false, false);
	lru_cache_add_active_or_unevictable(page, dst_vma);
	set_pte_at(dst_mm, dst_addr, dst_pte, entry);
	pte_unmap_unlock(dst_pte, ptl);
	return 0;
}

static int mfill_zeropage_pte(struct mm_struct *dst_mm, pmd_t *dst_pmd,
			      struct vm_area_struct *dst_vma, unsigned long dst_addr)
{
	pte_t entry = pte_mkspecial(pfn_pte(zero_pfn, dst_vma->vm_page_prot));
	spinlock_t *ptl;
	pte_t *dst_pte;
	int ret = -EEXIST;

	dst_pte = pte_offset_map_lock(dst_mm, dst_pmd, dst_addr, &ptl);
	if (pte_none(*dst_pte)) {
		set_pte_at(dst_mm, dst_addr, dst_pte, entry);
		ret = 0;
	}
	pte_unmap_unlock(dst_pte, ptl);
	return ret;
}

/* The destination must lie wholly in one private anonymous area that a
 * userfault context tracks. */
static struct vm_area_struct *mfill_dst_vma(struct mm_struct *dst_mm, unsigned long dst_start,
					    unsigned long len)
{
	struct vm_area_struct *dst_vma = find_vma(dst_mm, dst_start);

	if (!dst_vma || (dst_vma->vm_flags & VM_SHARED))
		return nullptr;
	if (dst_start < dst_vma->vm_start || dst_start + len > dst_vma->vm_end)
		return nullptr;
	if (!dst_vma->vm_userfaultfd_ctx.ctx || !vma_is_anonymous(dst_vma))
		return nullptr;
	return dst_vma;
}

static long __mcopy_atomic(struct mm_struct *dst_mm, unsigned long dst_start,
			   unsigned long src_start, unsigned long len, bool zeropage)
{
	struct vm_area_struct *dst_vma;
	unsigned long src_addr = src_start, dst_addr = dst_start;
	struct page *page = nullptr;
	long copied = 0;
	long err;

	BUG_ON(dst_start & ~PAGE_MASK);
	BUG_ON(len & ~PAGE_MASK);
	BUG_ON(!len);
	BUG_ON(dst_start + len <= dst_start);
	BUG_ON(src_start + len <= src_start);

retry:
	down_read(&dst_mm->mmap_sem);
	err = -EINVAL;
	dst_vma = mfill_dst_vma(dst_mm, dst_start, len);
	if (!dst_vma)
		goto out_unlock;
	err = -ENOMEM;
	if (unlikely(anon_vma_prepare(dst_vma)))
		goto out_unlock;

	err = 0;
	while (dst_addr < dst_start + len) {
		pmd_t *dst_pmd = mm_alloc_pmd(dst_mm, dst_addr);
		pmd_t dst_pmdval;

		if (unlikely(!dst_pmd)) {
			err = -ENOMEM;
			break;
		}
		dst_pmdval = __pmd(READ_ONCE(dst_pmd->pmd));
		if (unlikely(pmd_trans_huge(dst_pmdval))) {
			err = -EEXIST;
			break;
		}
		if (unlikely(pmd_none(dst_pmdval)) && unlikely(__pte_alloc(dst_mm, dst_pmd, dst_addr))) {
			err = -ENOMEM;
			break;
		}
		/* A huge page may have been installed behind our back. */
		if (unlikely(pmd_trans_huge(__pmd(READ_ONCE(dst_pmd->pmd))))) {
			err = -EFAULT;
			break;
		}

		if (!zeropage)
			err = mcopy_atomic_pte(dst_mm, dst_pmd, dst_vma, dst_addr, src_addr, &page);
		else
			err = mfill_zeropage_pte(dst_mm, dst_pmd, dst_vma, dst_addr);
		cond_resched();

		if (unlikely(err == -EFAULT)) {
			void *kaddr;
			unsigned long left;

			/* Fill the kept page where the source may fault in,
			 * then walk again from here. */
			up_read(&dst_mm->mmap_sem);
			BUG_ON(!page);
			kaddr = kmap(page);
			left = copy_from_user(kaddr, (const void __user *)src_addr, PAGE_SIZE);
			kunmap(page);
			if (unlikely(left)) {
				err = -EFAULT;
				goto out;
			}
			goto retry;
		}
		BUG_ON(page);

		if (!err) {
			dst_addr += PAGE_SIZE;
			src_addr += PAGE_SIZE;
			copied += PAGE_SIZE;
			if (fatal_signal_pending(current))
				err = -EINTR;
		}
		if (err)
			break;
	}

out_unlock:
	up_read(&dst_mm->mmap_sem);
out:
	if (page)
		put_page(page);
	BUG_ON(copied < 0);
	BUG_ON(err > 0);
	BUG_ON(!copied && !err);
	return copied ? copied : err;
}

long mcopy_atomic(struct mm_struct *dst_mm, unsigned long dst_start, unsigned long src_start,
		  unsigned long len)
{
	return __mcopy_atomic(dst_mm, dst_start, src_start, len, false);
}

long mfill_zeropage(struct mm_struct *dst_mm, unsigned long start, unsigned long len)
{
	return __mcopy_atomic(dst_mm, start, 0, len, true);
}

KOVRA_END_DECLS
