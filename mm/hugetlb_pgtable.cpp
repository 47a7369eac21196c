/* Where huge entries live: a pmd slot for 2 MiB pages, a pud slot for
 * 1 GiB pages.  Shared mappings of one huge-page file that each cover a
 * whole 1 GiB window share the pmd page of that window, so that thousands
 * of processes mapping a big segment do not each pay for its tables.  Also
 * the placement of huge-page mappings and the hash that serialises faults
 * on one page. */
#include <kovra/hugetlb.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/jhash.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mman.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <uapi/kovra/mman.h>

KOVRA_BEGIN_DECLS

struct hstate *hstate_vma(struct vm_area_struct *vma)
{
	return hstate_file(vma->vm_file);
}

struct hstate *hstate_file(struct file *file)
{
	return hstate_inode(file_inode(file));
}

struct hstate *hstate_sizelog(int page_size_log)
{
	if (!hugetlb_max_hstate)
		return nullptr;
	if (!page_size_log)
		return &default_hstate;
	if (page_size_log >= 64)
		return nullptr;
	return size_to_hstate(1UL << page_size_log);
}

unsigned int hstate_index_to_shift(unsigned int index)
{
	return huge_page_shift(&hstates[index]);
}

unsigned long vma_kernel_pagesize(struct vm_area_struct *vma)
{
	if (!(vma->vm_flags & VM_HUGETLB))
		return PAGE_SIZE;
	return huge_page_size(hstate_vma(vma));
}

unsigned long vma_mmu_pagesize(struct vm_area_struct *vma)
{
	return vma_kernel_pagesize(vma);
}

unsigned long linear_hugepage_index(struct vm_area_struct *vma, unsigned long address)
{
	return vma_hugecache_offset(hstate_vma(vma), vma, address);
}

spinlock_t *huge_pte_lockptr(struct hstate *h, struct mm_struct *mm, pte_t *pte)
{
	if (huge_page_size(h) == PMD_SIZE)
		return pmd_lockptr(mm, (pmd_t *)pte);
	return &mm->page_table_lock;
}

bool pmd_huge(pmd_t pmd)
{
	return !pmd_none(pmd) && (pmd.pmd & (_PAGE_PRESENT | _PAGE_PSE)) != _PAGE_PRESENT;
}

bool pud_huge(pud_t pud)
{
	return (pud.pud & _PAGE_PSE) != 0;
}

u32 hugetlb_fault_mutex_hash(struct hstate *h, struct mm_struct *mm, struct vm_area_struct *vma,
			     struct address_space *mapping, unsigned long idx,
			     unsigned long address)
{
	unsigned long key[2];
	u32 words[4];

	if (vma->vm_flags & VM_SHARED) {
		key[0] = (unsigned long)mapping;
		key[1] = idx;
	} else {
		key[0] = (unsigned long)mm;
		key[1] = address >> huge_page_shift(h);
	}
	for (int i = 0; i < 2; i++) {
		words[2 * i] = (u32)key[i];
		words[2 * i + 1] = (u32)(key[i] >> 32);
	}
	return jhash2(words, 4, 0) & (u32)(num_fault_mutexes - 1);
}

/* ------------------------------------------------------------ entries */

pte_t *huge_pte_offset(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud;

	if (!pgd_present(*pgd))
		return nullptr;
	pud = pud_offset(pgd, addr);
	if (!pud_present(*pud))
		return nullptr;
	if (pud_huge(*pud))
		return (pte_t *)pud;
	return (pte_t *)pmd_offset(pud, addr);
}

static bool vma_shareable(struct vm_area_struct *vma, unsigned long addr)
{
	unsigned long base = addr & PUD_MASK;
	unsigned long end = base + PUD_SIZE;

	return (vma->vm_flags & VM_MAYSHARE) && vma->vm_start <= base && end <= vma->vm_end;
}

/* Where svma maps the file page that vma maps at addr, when svma's
 * tables for it could serve vma too; else 0. */
static unsigned long page_table_shareable(struct vm_area_struct *svma,
					  struct vm_area_struct *vma, unsigned long addr,
					  unsigned long idx)
{
	unsigned long saddr = ((idx - svma->vm_pgoff) << PAGE_SHIFT) + svma->vm_start;
	unsigned long sbase = saddr & PUD_MASK;
	unsigned long s_end = sbase + PUD_SIZE;
	/* The locked flags do not change what a page table maps. */
	unsigned long vm_flags = vma->vm_flags & VM_LOCKED_CLEAR_MASK;
	unsigned long svm_flags = svma->vm_flags & VM_LOCKED_CLEAR_MASK;

	if (pmd_index(addr) != pmd_index(saddr) || vm_flags != svm_flags ||
	    sbase < svma->vm_start || svma->vm_end < s_end)
		return 0;
	return saddr;
}

pte_t *huge_pmd_share(struct mm_struct *mm, unsigned long addr, pud_t *pud)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = find_vma(mm, addr);
	struct address_space *mapping = vma->vm_file->f_mapping;
	unsigned long idx = ((addr - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
	struct vm_area_struct *svma;
	pte_t *spte = nullptr;
	pte_t *pte;
	spinlock_t *ptl;

	if (!vma_shareable(vma, addr))
		return (pte_t *)pmd_alloc(mm, pud, addr);

	down_write(&mapping->i_mmap_rwsem);
	for (svma = vma_interval_tree_iter_first(&mapping->i_mmap, idx, idx); svma;
	     svma = vma_interval_tree_iter_next(svma, idx, idx)) {
		unsigned long saddr;

		if (svma == vma)
			continue;
		saddr = page_table_shareable(svma, vma, addr, idx);
		if (saddr) {
			spte = huge_pte_offset(svma->vm_mm, saddr);
			if (spte) {
				get_page(virt_to_page(spte));
				break;
			}
		}
	}
	if (spte) {
		ptl = huge_pte_lockptr(hstate_vma(vma), mm, spte);
		spin_lock(ptl);
		if (pud_none(*pud)) {
			pud_populate(pud, (pmd_t *)((unsigned long)spte & PAGE_MASK));
			mm->nr_pmds.inc_relaxed();
		} else {
			/* Another thread gave this address space a table meanwhile. */
			put_page(virt_to_page(spte));
		}
		spin_unlock(ptl);
	}
	pte = (pte_t *)pmd_alloc(mm, pud, addr);
	up_write(&mapping->i_mmap_rwsem);
	return pte;
}

int huge_pmd_unshare(struct mm_struct *mm, unsigned long *addr, pte_t *ptep)
{
	pgd_t *pgd = pgd_offset(mm, *addr);
	pud_t *pud = pud_offset(pgd, *addr);
	struct page *table = virt_to_page(ptep);

	BUG_ON(page_count(table) == 0);
	if (page_count(table) == 1)
		return 0;
	pud_clear(pud);
	put_page(table);
	mm->nr_pmds.dec_relaxed();
	*addr = ALIGN(*addr, PUD_SIZE) - PMD_SIZE;
	return 1;
}

pte_t *huge_pte_alloc(struct mm_struct *mm, unsigned long addr, unsigned long sz)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_alloc(mm, pgd, addr);
	pte_t *pte;

	if (!pud)
		return nullptr;
	if (sz == PUD_SIZE) {
		pte = (pte_t *)pud;
	} else {
		BUG_ON(sz != PMD_SIZE);
		if (pud_none(*pud))
			pte = huge_pmd_share(mm, addr, pud);
		else
			pte = (pte_t *)pmd_alloc(mm, pud, addr);
	}
	/* A huge page must never be put in place of a page table. */
	BUG_ON(pte && pte_present(*pte) && !(pte->pte & _PAGE_PSE));
	return pte;
}

/* Shared tables were let go of by the final unmap of each area, so what
 * is left is this address space's own. */
void hugetlb_free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end,
			    unsigned long floor, unsigned long ceiling)
{
	free_pgd_range(tlb, addr, end, floor, ceiling);
}

/* ----------------------------------------------------------- placement */

unsigned long hugetlb_get_unmapped_area(struct file *file, unsigned long addr,
					unsigned long len, unsigned long pgoff,
					unsigned long flags)
{
	struct hstate *h = hstate_file(file);
	struct mm_struct *mm = current->mm;
	struct vm_unmapped_area_info info;
	struct vm_area_struct *vma;

	if (len & ~huge_page_mask(h))
		return -EINVAL;
	if (len > TASK_SIZE)
		return -ENOMEM;
	if (flags & MAP_FIXED) {
		if (addr & ~huge_page_mask(h))
			return -EINVAL;
		return addr;
	}
	if (addr) {
		addr = ALIGN(addr, huge_page_size(h));
		vma = find_vma(mm, addr);
		if (TASK_SIZE - len >= addr && (!vma || addr + len <= vma->vm_start))
			return addr;
	}

	info.length = len;
	info.align_mask = PAGE_MASK & ~huge_page_mask(h);
	info.align_offset = 0;
	if (mm->get_unmapped_area == arch_get_unmapped_area) {
		info.flags = 0;
		info.low_limit = mm->mmap_legacy_base;
		info.high_limit = TASK_SIZE;
		return vm_unmapped_area(&info);
	}
	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.low_limit = PAGE_SIZE;
	info.high_limit = mm->mmap_base;
	addr = vm_unmapped_area(&info);
	if (addr & ~PAGE_MASK) {
		/* No room below the base: fall back to the bottom-up layout. */
		info.flags = 0;
		info.low_limit = TASK_UNMAPPED_BASE;
		info.high_limit = TASK_SIZE;
		addr = vm_unmapped_area(&info);
	}
	return addr;
}

KOVRA_END_DECLS
