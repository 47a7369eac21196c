/*
 * mincore: which pages of a range are resident.  Present entries are;
 * holes of file areas ask the page cache, swap entries the swap cache.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mman.h>
#include <kovra/pagemap.h>
#include <kovra/pagewalk.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/shmem_fs.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/swapops.h>
#include <kovra/uaccess.h>
#include <asm/pgtable.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

/* Whether the page at index of mapping is in memory and up to date. */
static unsigned char mincore_page(struct address_space *mapping, unsigned long index)
{
	unsigned char present = 0;
	struct page *page;

	if (shmem_mapping(mapping)) {
		page = (struct page *)find_get_entry(mapping, index);
		/* Shared memory keeps a swapped-out page's entry in its tree. */
		if (radix_tree_exceptional_entry(page))
			page = lookup_swap_cache(radix_to_swp_entry(page));
	} else {
		page = find_get_page(mapping, index);
	}
	if (page) {
		present = PageUptodate(page);
		put_page(page);
	}
	return present;
}

static void __mincore_unmapped_range(unsigned long addr, unsigned long end,
				     struct vm_area_struct *vma, unsigned char *vec)
{
	unsigned long nr = (end - addr) >> PAGE_SHIFT;

	if (!vma->vm_file) {
		memset(vec, 0, nr);
		return;
	}
	for (unsigned long i = 0; i < nr; i++, addr += PAGE_SIZE)
		vec[i] = mincore_page(vma->vm_file->f_mapping,
				      ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff);
}

static int mincore_unmapped_range(unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	unsigned char **vec = (unsigned char **)walk->private_;

	__mincore_unmapped_range(addr, end, walk->vma, *vec);
	*vec += (end - addr) >> PAGE_SHIFT;
	return 0;
}

static int mincore_hugetlb(pte_t *pte, unsigned long hmask, unsigned long addr,
			   unsigned long end, struct mm_walk *walk)
{
	unsigned char **vec = (unsigned char **)walk->private_;
	unsigned long nr = (end - addr) >> PAGE_SHIFT;

	memset(*vec, pte && !pte_none(*pte), nr);
	*vec += nr;
	return 0;
}

static int mincore_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
			     struct mm_walk *walk)
{
	unsigned char **pvec = (unsigned char **)walk->private_;
	unsigned char *vec = *pvec;
	struct vm_area_struct *vma = walk->vma;
	unsigned long nr = (end - addr) >> PAGE_SHIFT;
	spinlock_t *ptl;
	pte_t *ptep;

	if (pmd_trans_huge(*pmd)) {
		memset(vec, 1, nr);
		goto out;
	}
	if (pmd_trans_unstable(pmd)) {
		__mincore_unmapped_range(addr, end, vma, vec);
		goto out;
	}

	ptep = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
	for (pte_t *pte = ptep; addr != end; pte++, addr += PAGE_SIZE, vec++) {
		pte_t ptent = *pte;

		if (pte_none(ptent)) {
			__mincore_unmapped_range(addr, addr + PAGE_SIZE, vma, vec);
		} else if (pte_present(ptent)) {
			*vec = 1;
		} else {
			swp_entry_t entry = pte_to_swp_entry(ptent);

			/* A page being migrated or a poisoned one counts as
			 * resident. */
			if (non_swap_entry(entry))
				*vec = 1;
			else
				*vec = mincore_page(swap_address_space(entry), swp_offset(entry));
		}
	}
	pte_unmap_unlock(ptep, ptl);
	vec = *pvec + nr;
out:
	*pvec = vec;
	cond_resched();
	return 0;
}

/* Fills at most pages bytes for the area at addr: the count, or -ENOMEM
 * when no area holds addr. */
static long do_mincore(unsigned long addr, unsigned long pages, unsigned char *vec)
{
	struct vm_area_struct *vma = find_vma(current->mm, addr);
	struct mm_walk walk = {};
	unsigned long end;
	int err;

	if (!vma || addr < vma->vm_start)
		return -ENOMEM;
	end = min(vma->vm_end, addr + (pages << PAGE_SHIFT));
	walk.pmd_entry = mincore_pte_range;
	walk.pte_hole = mincore_unmapped_range;
	walk.hugetlb_entry = mincore_hugetlb;
	walk.mm = vma->vm_mm;
	walk.private_ = &vec;
	err = walk_page_range(addr, end, &walk);
	if (err < 0)
		return err;
	return (long)((end - addr) >> PAGE_SHIFT);
}

long sys_mincore(unsigned long start, size_t len, unsigned char __user *vec)
{
	unsigned long pages;
	unsigned char *tmp;
	long retval;

	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!access_ok((const void __user *)start, len))
		return -ENOMEM;
	pages = len >> PAGE_SHIFT;
	pages += (len & ~PAGE_MASK) != 0;
	if (!access_ok(vec, pages))
		return -EFAULT;

	tmp = (unsigned char *)__get_free_page(GFP_USER);
	if (!tmp)
		return -EAGAIN;
	retval = 0;
	while (pages) {
		down_read(&current->mm->mmap_sem);
		retval = do_mincore(start, min(pages, PAGE_SIZE), tmp);
		up_read(&current->mm->mmap_sem);
		if (retval <= 0)
			break;
		if (copy_to_user(vec, tmp, (unsigned long)retval)) {
			retval = -EFAULT;
			break;
		}
		pages -= (unsigned long)retval;
		vec += retval;
		start += (unsigned long)retval << PAGE_SHIFT;
		retval = 0;
	}
	free_page((unsigned long)tmp);
	return retval;
}

KOVRA_END_DECLS
