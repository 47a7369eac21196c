/* pagemap, one 64-bit entry per virtual page of a process, and
 * clear_refs, which clears the accessed and soft-dirty state of its pages
 * or resets its peak resident size.
 *
 * pagemap is read in 2 MiB chunks into one page of entries, each chunk
 * under mmap_sem for reading: memory use stays constant however large the
 * read, and a long read lets the address space change between chunks. */
#include "internal.h"
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/pagewalk.h>
#include <kovra/page-flags.h>
#include <kovra/hugetlb.h>
#include <kovra/swapops.h>
#include <kovra/mmu_notifier.h>
#include <kovra/rwsem.h>
#include <kovra/ptrace.h>
#include <kovra/capability.h>
#include <kovra/user_namespace.h>
#include <kovra/kstrtox.h>
#include <kovra/slab.h>
#include <kovra/uaccess.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

KOVRA_BEGIN_DECLS

/* ------------------------------------------------------------------
 * pagemap
 */

typedef struct {
	u64 pme;
} pagemap_entry_t;

struct pagemapread {
	int pos, len;		/* entries filled, capacity */
	pagemap_entry_t *buffer;
	bool show_pfn;
};

#define PAGEMAP_WALK_SIZE	PMD_SIZE
#define PAGEMAP_WALK_MASK	(~(PAGEMAP_WALK_SIZE - 1))

#define PM_ENTRY_BYTES		sizeof(pagemap_entry_t)
#define PM_PFRAME_BITS		55
#define PM_PFRAME_MASK		((1ULL << PM_PFRAME_BITS) - 1)
#define PM_SOFT_DIRTY		(1ULL << 55)
#define PM_MMAP_EXCLUSIVE	(1ULL << 56)
#define PM_FILE			(1ULL << 61)
#define PM_SWAP			(1ULL << 62)
#define PM_PRESENT		(1ULL << 63)

#define PM_END_OF_BUFFER	1

static_assert(PM_ENTRY_BYTES == 8);
static_assert(PAGEMAP_WALK_SIZE / PAGE_SIZE == 512);

static inline pagemap_entry_t make_pme(u64 frame, u64 flags)
{
	return (pagemap_entry_t){ .pme = (frame & PM_PFRAME_MASK) | flags };
}

/* Appends one entry; a full buffer ends the walk (and takes no more, so a
 * callback that goes on after the end cannot write past it). */
static int add_to_pagemap(unsigned long addr, pagemap_entry_t *pme, struct pagemapread *pm)
{
	if (pm->pos >= pm->len)
		return PM_END_OF_BUFFER;
	pm->buffer[pm->pos++] = *pme;
	if (pm->pos >= pm->len)
		return PM_END_OF_BUFFER;
	return 0;
}

static int pagemap_pte_hole(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct pagemapread *pm = (struct pagemapread *)walk->private_;
	unsigned long addr = start;
	int err = 0;

	while (addr < end) {
		struct vm_area_struct *vma = find_vma(walk->mm, addr);
		pagemap_entry_t pme = make_pme(0, 0);
		unsigned long hole_end;

		/* Before the next area (or to the end without one). */
		hole_end = vma ? min(end, vma->vm_start) : end;
		for (; addr < hole_end; addr += PAGE_SIZE) {
			err = add_to_pagemap(addr, &pme, pm);
			if (err)
				return err;
		}
		if (!vma)
			break;

		/* Inside the area: only its soft-dirty mark shows. */
		if (vma->vm_flags & VM_SOFTDIRTY)
			pme = make_pme(0, PM_SOFT_DIRTY);
		for (; addr < min(end, vma->vm_end); addr += PAGE_SIZE) {
			err = add_to_pagemap(addr, &pme, pm);
			if (err)
				return err;
		}
	}
	return err;
}

static pagemap_entry_t pte_to_pagemap_entry(struct pagemapread *pm, struct vm_area_struct *vma,
					    unsigned long addr, pte_t pte)
{
	u64 frame = 0, flags = 0;
	struct page *page = nullptr;

	if (pte_present(pte)) {
		if (pm->show_pfn)
			frame = pte_pfn(pte);
		flags |= PM_PRESENT;
		page = vm_normal_page(vma, addr, pte);
		if (pte_soft_dirty(pte))
			flags |= PM_SOFT_DIRTY;
	} else if (is_swap_pte(pte)) {
		swp_entry_t entry;

		if (pte_swp_soft_dirty(pte))
			flags |= PM_SOFT_DIRTY;
		entry = pte_to_swp_entry(pte);
		/* Where a page went is no secret: every reader sees it. */
		frame = swp_type(entry) | ((u64)swp_offset(entry) << 5);
		flags |= PM_SWAP;
		if (is_migration_entry(entry))
			page = migration_entry_to_page(entry);
	}

	if (page && !PageAnon(page))
		flags |= PM_FILE;
	if (page && page_mapcount(page) == 1)
		flags |= PM_MMAP_EXCLUSIVE;
	if (vma->vm_flags & VM_SOFTDIRTY)
		flags |= PM_SOFT_DIRTY;

	return make_pme(frame, flags);
}

/* The base pages of one huge page: the same flags for each, the frame
 * (when shown) rising by one per page. */
static int add_huge_to_pagemap(unsigned long addr, unsigned long end, u64 frame, u64 flags,
			       struct pagemapread *pm)
{
	int err = 0;

	for (; addr != end; addr += PAGE_SIZE) {
		pagemap_entry_t pme = make_pme(frame, flags);

		err = add_to_pagemap(addr, &pme, pm);
		if (err)
			break;
		if (pm->show_pfn && (flags & PM_PRESENT))
			frame++;
	}
	return err;
}

/* A transparent huge page. */
static int pagemap_huge_pmd(pmd_t *pmdp, unsigned long addr, unsigned long end,
			    struct mm_walk *walk)
{
	struct pagemapread *pm = (struct pagemapread *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	pmd_t pmd = *pmdp;
	u64 flags = 0, frame = 0;

	if ((vma->vm_flags & VM_SOFTDIRTY) || pmd_soft_dirty(pmd))
		flags |= PM_SOFT_DIRTY;
	if (pmd_present(pmd)) {
		struct page *page = pmd_page(pmd);

		if (page_mapcount(page) == 1)
			flags |= PM_MMAP_EXCLUSIVE;
		flags |= PM_PRESENT;
		if (pm->show_pfn)
			frame = pmd_pfn(pmd) + ((addr & ~PMD_MASK) >> PAGE_SHIFT);
	}

	return add_huge_to_pagemap(addr, end, frame, flags, pm);
}

static int pagemap_pmd_range(pmd_t *pmdp, unsigned long addr, unsigned long end,
			     struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	struct pagemapread *pm = (struct pagemapread *)walk->private_;
	spinlock_t *ptl;
	pte_t *pte, *orig_pte;
	int err = 0;

	if (pmd_trans_huge(*pmdp)) {
		ptl = pmd_lockptr(walk->mm, pmdp);
		spin_lock(ptl);
		if (pmd_trans_huge(*pmdp)) {
			err = pagemap_huge_pmd(pmdp, addr, end, walk);
			spin_unlock(ptl);
			return err;
		}
		spin_unlock(ptl);
	}

	if (pmd_trans_unstable(pmdp))
		return 0;

	orig_pte = pte = pte_offset_map_lock(walk->mm, pmdp, addr, &ptl);
	for (; addr < end; pte++, addr += PAGE_SIZE) {
		pagemap_entry_t pme = pte_to_pagemap_entry(pm, vma, addr, *pte);

		err = add_to_pagemap(addr, &pme, pm);
		if (err)
			break;
	}
	pte_unmap_unlock(orig_pte, ptl);
	cond_resched();
	return err;
}

static int pagemap_hugetlb_range(pte_t *ptep, unsigned long hmask, unsigned long addr,
				 unsigned long end, struct mm_walk *walk)
{
	struct pagemapread *pm = (struct pagemapread *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	pte_t pte = *ptep;
	u64 flags = 0, frame = 0;
	int err = 0;

	if (vma->vm_flags & VM_SOFTDIRTY)
		flags |= PM_SOFT_DIRTY;
	if (pte_present(pte)) {
		struct page *page = pfn_to_page(pte_pfn(pte));

		if (!PageAnon(page))
			flags |= PM_FILE;
		if (page_mapcount(page) == 1)
			flags |= PM_MMAP_EXCLUSIVE;
		flags |= PM_PRESENT;
		if (pm->show_pfn)
			frame = pte_pfn(pte) + ((addr & ~hmask) >> PAGE_SHIFT);
	}

	err = add_huge_to_pagemap(addr, end, frame, flags, pm);
	cond_resched();
	return err;
}

static ssize_t pagemap_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	struct pagemapread pm;
	struct mm_walk pagemap_walk = {};
	unsigned long src, svpfn, start_vaddr, end_vaddr;
	int ret = 0, copied = 0;

	if (!mm || !mmget_not_zero(mm))
		goto out;

	ret = -EINVAL;
	if ((*ppos % PM_ENTRY_BYTES) || (count % PM_ENTRY_BYTES))
		goto out_mm;
	ret = 0;
	if (!count)
		goto out_mm;

	/* Frames are shown to whoever opened the file as administrator. */
	pm.show_pfn = file_ns_capable(file, &init_user_ns, CAP_SYS_ADMIN);
	pm.len = (int)(PAGEMAP_WALK_SIZE >> PAGE_SHIFT);
	pm.pos = 0;
	pm.buffer = (pagemap_entry_t *)kmalloc_array((size_t)pm.len, PM_ENTRY_BYTES, GFP_KERNEL);
	ret = -ENOMEM;
	if (!pm.buffer)
		goto out_mm;

	pagemap_walk.pmd_entry = pagemap_pmd_range;
	pagemap_walk.pte_hole = pagemap_pte_hole;
	pagemap_walk.hugetlb_entry = pagemap_hugetlb_range;
	pagemap_walk.mm = mm;
	pagemap_walk.private_ = &pm;

	src = (unsigned long)*ppos;
	svpfn = src / PM_ENTRY_BYTES;
	start_vaddr = svpfn << PAGE_SHIFT;
	end_vaddr = mm->task_size;

	/* A position past the address space reads nothing. */
	if (svpfn > mm->task_size >> PAGE_SHIFT)
		start_vaddr = end_vaddr;

	ret = 0;
	while (count && start_vaddr < end_vaddr) {
		unsigned long end;
		size_t len;

		pm.pos = 0;
		end = (start_vaddr + PAGEMAP_WALK_SIZE) & PAGEMAP_WALK_MASK;
		/* The chunk ends at the end, or where the addition wraps. */
		if (end < start_vaddr || end > end_vaddr)
			end = end_vaddr;
		down_read(&mm->mmap_sem);
		ret = walk_page_range(start_vaddr, end, &pagemap_walk);
		up_read(&mm->mmap_sem);
		start_vaddr = end;

		len = min(count, PM_ENTRY_BYTES * (size_t)pm.pos);
		if (copy_to_user(buf, pm.buffer, len)) {
			ret = -EFAULT;
			goto out_free;
		}
		copied += (int)len;
		buf += len;
		count -= len;
	}
	*ppos += copied;
	if (!ret || ret == PM_END_OF_BUFFER)
		ret = copied;

out_free:
	kfree(pm.buffer);
out_mm:
	mmput(mm);
out:
	return ret;
}

static int pagemap_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ);
}

static int pagemap_release(struct inode *inode, struct file *file)
{
	return mem_release(inode, file);
}

const struct file_operations proc_pagemap_operations = {
	.llseek = mem_lseek,
	.read = pagemap_read,
	.open = pagemap_open,
	.release = pagemap_release,
};

/* ------------------------------------------------------------------
 * clear_refs
 */

enum clear_refs_types {
	CLEAR_REFS_ALL = 1,
	CLEAR_REFS_ANON,
	CLEAR_REFS_MAPPED,
	CLEAR_REFS_SOFT_DIRTY,
	CLEAR_REFS_MM_HIWATER_RSS,
	CLEAR_REFS_LAST,
};
static_assert(CLEAR_REFS_SOFT_DIRTY == 4 && CLEAR_REFS_LAST == 6);

struct clear_refs_private {
	enum clear_refs_types type;
};

/* The entry is taken out and put back, so that an accessed or dirty bit
 * the processor sets meanwhile is not lost; the next write faults and
 * marks the page soft-dirty again. */
static void clear_soft_dirty(struct vm_area_struct *vma, unsigned long addr, pte_t *pte)
{
	pte_t ptent = *pte;

	if (pte_present(ptent)) {
		ptent = ptep_get_and_clear(vma->vm_mm, addr, pte);
		ptent = pte_wrprotect(ptent);
		ptent = pte_clear_soft_dirty(ptent);
		set_pte_at(vma->vm_mm, addr, pte, ptent);
	} else if (is_swap_pte(ptent)) {
		ptent = pte_swp_clear_soft_dirty(ptent);
		set_pte_at(vma->vm_mm, addr, pte, ptent);
	}
}

static void clear_soft_dirty_pmd(struct vm_area_struct *vma, unsigned long addr, pmd_t *pmdp)
{
	pmd_t pmd = __pmd(__atomic_exchange_n(&pmdp->pmd, 0UL, __ATOMIC_SEQ_CST));

	pmd = pmd_wrprotect(pmd);
	pmd = pmd_clear_soft_dirty(pmd);
	set_pmd(pmdp, pmd);
}

static int clear_refs_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end,
				struct mm_walk *walk)
{
	struct clear_refs_private *cp = (struct clear_refs_private *)walk->private_;
	struct vm_area_struct *vma = walk->vma;
	pte_t *pte, *orig_pte, ptent;
	spinlock_t *ptl;
	struct page *page;

	if (pmd_trans_huge(*pmd)) {
		ptl = pmd_lockptr(vma->vm_mm, pmd);
		spin_lock(ptl);
		if (pmd_trans_huge(*pmd)) {
			if (cp->type == CLEAR_REFS_SOFT_DIRTY) {
				clear_soft_dirty_pmd(vma, addr, pmd);
			} else if (pmd_present(*pmd)) {
				page = pmd_page(*pmd);
				/* Accessed bit and referenced flag alike. */
				pmdp_test_and_clear_young(vma, addr, pmd);
				ClearPageReferenced(page);
			}
			spin_unlock(ptl);
			return 0;
		}
		spin_unlock(ptl);
	}

	if (pmd_trans_unstable(pmd))
		return 0;

	orig_pte = pte = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		ptent = *pte;

		if (cp->type == CLEAR_REFS_SOFT_DIRTY) {
			clear_soft_dirty(vma, addr, pte);
			continue;
		}
		if (!pte_present(ptent))
			continue;
		page = vm_normal_page(vma, addr, ptent);
		if (!page)
			continue;
		ptep_test_and_clear_young(vma, addr, pte);
		ClearPageReferenced(page);
	}
	pte_unmap_unlock(orig_pte, ptl);
	cond_resched();
	return 0;
}

/* Skips raw-frame areas, and file or anonymous areas by the request. */
static int clear_refs_test_walk(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct clear_refs_private *cp = (struct clear_refs_private *)walk->private_;
	struct vm_area_struct *vma = walk->vma;

	if (vma->vm_flags & VM_PFNMAP)
		return 1;
	if (cp->type == CLEAR_REFS_ANON && vma->vm_file)
		return 1;
	if (cp->type == CLEAR_REFS_MAPPED && !vma->vm_file)
		return 1;
	return 0;
}

/* Marks every area clean, under the write lock, which is given back as
 * the read lock: 0 or -EINTR (then no lock is held); not checked. */
static int clear_refs_soft_dirty_areas(struct mm_struct *mm)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma;

	for (vma = mm->mmap; vma; vma = vma->vm_next)
		if (vma->vm_flags & VM_SOFTDIRTY)
			break;
	if (!vma)
		return 0;

	up_read(&mm->mmap_sem);
	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		if (!(vma->vm_flags & VM_SOFTDIRTY))
			continue;
		vma->vm_flags &= ~VM_SOFTDIRTY;
		vma_set_page_prot(vma);
	}
	downgrade_write(&mm->mmap_sem);
	return 0;
}

/* The work of one accepted write on an address space: 0 or -EINTR. */
/* Takes or releases mm->mmap_sem on some paths only: not checked. */
static int clear_refs_mm(struct mm_struct *mm, enum clear_refs_types type)
	__no_thread_safety_analysis
{
	struct clear_refs_private cp = { .type = type };
	struct mm_walk clear_refs_walk = {};
	struct vm_area_struct *vma;
	unsigned long highest = 0;

	if (type == CLEAR_REFS_MM_HIWATER_RSS) {
		if (down_write_killable(&mm->mmap_sem))
			return -EINTR;
		/* The peak starts again from the current figure. */
		mm->hiwater_rss = get_mm_rss(mm);
		up_write(&mm->mmap_sem);
		return 0;
	}

	clear_refs_walk.pmd_entry = clear_refs_pte_range;
	clear_refs_walk.test_walk = clear_refs_test_walk;
	clear_refs_walk.mm = mm;
	clear_refs_walk.private_ = &cp;

	down_read(&mm->mmap_sem);
	if (type == CLEAR_REFS_SOFT_DIRTY) {
		if (clear_refs_soft_dirty_areas(mm))
			return -EINTR;
		mmu_notifier_invalidate_range_start(mm, 0, -1UL);
	}
	for (vma = mm->mmap; vma; vma = vma->vm_next)
		highest = vma->vm_end;
	if (highest)
		walk_page_range(0, highest, &clear_refs_walk);
	if (type == CLEAR_REFS_SOFT_DIRTY)
		mmu_notifier_invalidate_range_end(mm, 0, -1UL);
	flush_tlb_mm_range(mm, 0, TLB_FLUSH_ALL, 0UL);
	up_read(&mm->mmap_sem);
	return 0;
}

static ssize_t clear_refs_write(struct file *file, const char __user *buf, size_t count,
				loff_t *ppos)
{
	struct task_struct *task;
	struct mm_struct *mm;
	int itype, rv;

	rv = proc_parse_int_write(buf, &count, 10, &itype);
	if (rv < 0)
		return rv;
	if (itype < CLEAR_REFS_ALL || itype >= CLEAR_REFS_LAST)
		return -EINVAL;

	task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	mm = get_task_mm(task);
	put_task_struct(task);
	if (!mm)
		return (ssize_t)count;
	rv = clear_refs_mm(mm, (enum clear_refs_types)itype);
	mmput(mm);
	return rv ? rv : (ssize_t)count;
}

const struct file_operations proc_clear_refs_operations = {
	.llseek = noop_llseek,
	.write = clear_refs_write,
};

KOVRA_END_DECLS
