/*
 * User mappings built by hand: frames and kernel pages that drivers map into
 * an area, a function applied to every entry of a range, the frame behind a
 * raw mapping, access to another address space byte by byte, the huge-page
 * clear and copy loops, and naming the mapping of a code address in
 * messages.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/err.h>
#include <kovra/gfp.h>
#include <kovra/gup.h>
#include <kovra/memory_remap.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/preempt.h>
#include <kovra/printk.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched_mm.h>
#include <kovra/pagemap.h>
#include <kovra/sched.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <asm/io.h>
#include <asm/paravirt.h>
#include <asm/pat.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/traps.h>

KOVRA_BEGIN_DECLS

static bool is_cow_area(unsigned long flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
}

/* Allocates the pte table if needed, then maps and locks the entry.
 * Not checked by the analysis. */
static pte_t *remap_pte_alloc_lock(struct mm_struct *mm, pmd_t *pmd, unsigned long addr,
				   spinlock_t **ptl)
	__no_thread_safety_analysis
{
	if (pte_alloc(mm, pmd, addr))
		return nullptr;
	*ptl = pte_lockptr(mm, pmd);
	spin_lock(*ptl);
	return pte_offset_map(pmd, addr);
}

pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	pud_t *pud = pud_alloc(mm, pgd, addr);
	pmd_t *pmd;

	if (!pud)
		return nullptr;
	pmd = pmd_alloc(mm, pud, addr);
	if (!pmd)
		return nullptr;
	BUG_ON(pmd_trans_huge(*pmd));
	return remap_pte_alloc_lock(mm, pmd, addr, ptl);
}

/* ------------------------------------------------------- frame ranges */

/* The page-table lock is chosen at run time: not checked. */
static int remap_pte_range(struct mm_struct *mm, pmd_t *pmd, unsigned long addr,
			   unsigned long end, unsigned long pfn, pgprot_t prot)
	__no_thread_safety_analysis
{
	spinlock_t *ptl;
	pte_t *pte = remap_pte_alloc_lock(mm, pmd, addr, &ptl);

	if (!pte)
		return -ENOMEM;
	arch_enter_lazy_mmu_mode();
	do {
		BUG_ON(!pte_none(*pte));
		set_pte_at(mm, addr, pte, pte_mkspecial(pfn_pte(pfn, prot)));
		pfn++;
	} while (pte++, addr += PAGE_SIZE, addr != end);
	arch_leave_lazy_mmu_mode();
	spin_unlock(ptl);
	return 0;
}

static int remap_pmd_range(struct mm_struct *mm, pud_t *pud, unsigned long addr,
			   unsigned long end, unsigned long pfn, pgprot_t prot)
{
	pmd_t *pmd = pmd_alloc(mm, pud, addr);
	unsigned long next;

	if (!pmd)
		return -ENOMEM;
	pfn -= addr >> PAGE_SHIFT;
	do {
		next = pmd_addr_end(addr, end);
		if (remap_pte_range(mm, pmd, addr, next, pfn + (addr >> PAGE_SHIFT), prot))
			return -ENOMEM;
	} while (pmd++, addr = next, addr != end);
	return 0;
}

static int remap_pud_range(struct mm_struct *mm, pgd_t *pgd, unsigned long addr,
			   unsigned long end, unsigned long pfn, pgprot_t prot)
{
	pud_t *pud = pud_alloc(mm, pgd, addr);
	unsigned long next;

	if (!pud)
		return -ENOMEM;
	pfn -= addr >> PAGE_SHIFT;
	do {
		next = pud_addr_end(addr, end);
		if (remap_pmd_range(mm, pud, addr, next, pfn + (addr >> PAGE_SHIFT), prot))
			return -ENOMEM;
	} while (pud++, addr = next, addr != end);
	return 0;
}

int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
		    unsigned long size, pgprot_t prot)
{
	unsigned long end = addr + PAGE_ALIGN(size);
	struct mm_struct *mm = vma->vm_mm;
	unsigned long remap_pfn = pfn;
	unsigned long next;
	pgd_t *pgd;
	int err;

	/*
	 * A private writable area's frames are recognised at fork and by
	 * the normal-page lookups through vm_pgoff, which can describe only
	 * one linear range covering the whole area.
	 */
	if (is_cow_area(vma->vm_flags)) {
		if (addr != vma->vm_start || end != vma->vm_end)
			return -EINVAL;
		vma->vm_pgoff = pfn;
	}

	if (track_pfn_remap(vma, &prot, remap_pfn, addr, PAGE_ALIGN(size)))
		return -EINVAL;

	vma->vm_flags |= VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP;

	BUG_ON(addr >= end);
	pfn -= addr >> PAGE_SHIFT;
	pgd = pgd_offset(mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		err = remap_pud_range(mm, pgd, addr, next, pfn + (addr >> PAGE_SHIFT), prot);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);

	if (err)
		untrack_pfn(vma, remap_pfn, PAGE_ALIGN(size));
	return err;
}
EXPORT_SYMBOL(remap_pfn_range);

int vm_iomap_memory(struct vm_area_struct *vma, phys_addr_t start, unsigned long len)
{
	unsigned long vm_len, pfn, pages;

	if (start + len < start)
		return -EINVAL;
	/* The start's offset within its page is mapped too. */
	len += start & ~PAGE_MASK;
	pfn = start >> PAGE_SHIFT;
	pages = (len + ~PAGE_MASK) >> PAGE_SHIFT;
	if (pfn + pages < pfn)
		return -EINVAL;
	if (vma->vm_pgoff > pages)
		return -EINVAL;
	pfn += vma->vm_pgoff;
	pages -= vma->vm_pgoff;
	vm_len = vma->vm_end - vma->vm_start;
	if (vm_len >> PAGE_SHIFT > pages)
		return -EINVAL;
	return remap_pfn_range(vma, vma->vm_start, pfn, vm_len, vma->vm_page_prot);
}
EXPORT_SYMBOL(vm_iomap_memory);

/* ------------------------------------------------------- single entries */

/* The page-table lock is chosen at run time: not checked. */
static int insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page,
		       pgprot_t prot)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pte_t *pte;

	/* Anonymous pages belong to the reverse map of faults and fork. */
	if (PageAnon(page))
		return -EINVAL;
	pte = __get_locked_pte(mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	if (!pte_none(*pte)) {
		spin_unlock(ptl);
		return -EBUSY;
	}
	get_page(page);
	add_mm_counter_fast(mm, PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES, 1);
	page_add_file_rmap(page, false);
	set_pte_at(mm, addr, pte, pfn_pte(page_to_pfn(page), prot));
	spin_unlock(ptl);
	return 0;
}

int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (!page_count(page))
		return -EINVAL;
	if (!(vma->vm_flags & VM_MIXEDMAP)) {
		/* vm_flags may change only under mmap_sem held for writing. */
		BUG_ON(down_read_trylock(&vma->vm_mm->mmap_sem));
		BUG_ON(vma->vm_flags & VM_PFNMAP);
		vma->vm_flags |= VM_MIXEDMAP;
	}
	return insert_page(vma, addr, page, vma->vm_page_prot);
}
EXPORT_SYMBOL(vm_insert_page);

/* No device memory carries page descriptors here, so a raw frame is
 * always marked Special: no lookup takes it for a normal page. */
/* The page-table lock is chosen at run time: not checked. */
static int insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
		      pgprot_t prot)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pte_t *pte = __get_locked_pte(mm, addr, &ptl);

	if (!pte)
		return -ENOMEM;
	if (!pte_none(*pte)) {
		spin_unlock(ptl);
		return -EBUSY;
	}
	set_pte_at(mm, addr, pte, pte_mkspecial(pfn_pte(pfn, prot)));
	spin_unlock(ptl);
	return 0;
}

int vm_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn,
		       pgprot_t pgprot)
{
	const unsigned long raw = vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP);

	BUG_ON(!raw || raw == (VM_PFNMAP | VM_MIXEDMAP));
	BUG_ON((vma->vm_flags & VM_PFNMAP) && is_cow_area(vma->vm_flags));
	BUG_ON((vma->vm_flags & VM_MIXEDMAP) && pfn_valid(pfn));

	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (track_pfn_insert(vma, &pgprot, pfn))
		return -EINVAL;
	return insert_pfn(vma, addr, pfn, pgprot);
}
EXPORT_SYMBOL(vm_insert_pfn_prot);

int vm_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return vm_insert_pfn_prot(vma, addr, pfn, vma->vm_page_prot);
}
EXPORT_SYMBOL(vm_insert_pfn);

int vm_insert_mixed(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	pgprot_t pgprot = vma->vm_page_prot;

	BUG_ON(!(vma->vm_flags & VM_MIXEDMAP));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (track_pfn_insert(vma, &pgprot, pfn))
		return -EINVAL;
	return insert_pfn(vma, addr, pfn, pgprot);
}
EXPORT_SYMBOL(vm_insert_mixed);

/* ------------------------------------------------------- applying to a range */

/* The page-table lock is chosen at run time: not checked. */
static int apply_to_pte_range(struct mm_struct *mm, pmd_t *pmd, unsigned long addr,
			      unsigned long end, pte_fn_t fn, void *data)
	__no_thread_safety_analysis
{
	spinlock_t *ptl = nullptr;
	pgtable_t token;
	pte_t *pte;
	int err = 0;

	/* Kernel tables are not locked entry by entry. */
	if (mm == &init_mm) {
		pte = pte_alloc_kernel(pmd, addr);
	} else {
		pte = remap_pte_alloc_lock(mm, pmd, addr, &ptl);
	}
	if (!pte)
		return -ENOMEM;

	BUG_ON(pmd_large(*pmd));
	arch_enter_lazy_mmu_mode();
	token = pmd_page(*pmd);
	do {
		err = fn(pte++, token, addr, data);
		if (err)
			break;
	} while (addr += PAGE_SIZE, addr != end);
	arch_leave_lazy_mmu_mode();
	if (ptl)
		spin_unlock(ptl);
	return err;
}

static int apply_to_pmd_range(struct mm_struct *mm, pud_t *pud, unsigned long addr,
			      unsigned long end, pte_fn_t fn, void *data)
{
	pmd_t *pmd = pmd_alloc(mm, pud, addr);
	unsigned long next;
	int err;

	BUG_ON(pud_large(*pud));
	if (!pmd)
		return -ENOMEM;
	do {
		next = pmd_addr_end(addr, end);
		err = apply_to_pte_range(mm, pmd, addr, next, fn, data);
		if (err)
			break;
	} while (pmd++, addr = next, addr != end);
	return err;
}

static int apply_to_pud_range(struct mm_struct *mm, pgd_t *pgd, unsigned long addr,
			      unsigned long end, pte_fn_t fn, void *data)
{
	pud_t *pud = pud_alloc(mm, pgd, addr);
	unsigned long next;
	int err;

	if (!pud)
		return -ENOMEM;
	do {
		next = pud_addr_end(addr, end);
		err = apply_to_pmd_range(mm, pud, addr, next, fn, data);
		if (err)
			break;
	} while (pud++, addr = next, addr != end);
	return err;
}

int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size,
			pte_fn_t fn, void *data)
{
	unsigned long end = addr + size;
	unsigned long next;
	pgd_t *pgd;
	int err;

	if (WARN_ON(addr >= end))
		return -EINVAL;
	pgd = pgd_offset(mm, addr);
	do {
		next = pgd_addr_end(addr, end);
		err = apply_to_pud_range(mm, pgd, addr, next, fn, data);
		if (err)
			break;
	} while (pgd++, addr = next, addr != end);
	return err;
}
EXPORT_SYMBOL_GPL(apply_to_page_range);

/* ------------------------------------------------------- lookups */

/* The present entry at address, mapped and locked; -EINVAL when there is
 * none (no table is allocated); not checked. */
static int follow_pte(struct mm_struct *mm, unsigned long address, pte_t **ptepp,
		      spinlock_t **ptlp)
	__no_thread_safety_analysis
{
	pgd_t *pgd = pgd_offset(mm, address);
	spinlock_t *ptl;
	pud_t *pud;
	pmd_t *pmd;
	pte_t *ptep;

	if (pgd_none(*pgd) || unlikely(pgd_bad(*pgd)))
		return -EINVAL;
	pud = pud_offset(pgd, address);
	if (pud_none(*pud) || unlikely(pud_bad(*pud)))
		return -EINVAL;
	pmd = pmd_offset(pud, address);
	if (pmd_none(*pmd) || pmd_large(*pmd) || unlikely(pmd_bad(*pmd)))
		return -EINVAL;

	ptl = pte_lockptr(mm, pmd);
	spin_lock(ptl);
	ptep = pte_offset_map(pmd, address);
	if (!pte_present(*ptep)) {
		spin_unlock(ptl);
		return -EINVAL;
	}
	*ptepp = ptep;
	*ptlp = ptl;
	return 0;
}

/* Page-table locks are chosen at run time: not checked. */
int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn)
	__no_thread_safety_analysis
{
	spinlock_t *ptl;
	pte_t *ptep;
	int ret;

	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	ret = follow_pte(vma->vm_mm, address, &ptep, &ptl);
	if (ret)
		return ret;
	*pfn = pte_pfn(*ptep);
	spin_unlock(ptl);
	return 0;
}
EXPORT_SYMBOL(follow_pfn);

/* Page-table locks are chosen at run time: not checked. */
int follow_phys(struct vm_area_struct *vma, unsigned long address, unsigned int flags,
		unsigned long *prot, resource_size_t *phys)
	__no_thread_safety_analysis
{
	spinlock_t *ptl;
	pte_t *ptep, pte;
	int ret = -EINVAL;

	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	if (follow_pte(vma->vm_mm, address, &ptep, &ptl))
		return -EINVAL;
	pte = *ptep;
	if ((flags & GUP_WRITE) && !pte_write(pte))
		goto unlock;
	*prot = pgprot_val(pte_pgprot(pte));
	*phys = (resource_size_t)pte_pfn(pte) << PAGE_SHIFT;
	ret = 0;
unlock:
	spin_unlock(ptl);
	return ret;
}

/* Device registers often answer only whole 32-bit accesses: those are
 * used wherever the device address is aligned. */
static void copy_io(volatile char *dev, char *mem, size_t len, bool to_dev)
{
	while (len) {
		if (!((unsigned long)dev & 3) && len >= 4) {
			u32 v;

			if (to_dev) {
				memcpy(&v, mem, 4);
				writel(v, dev);
			} else {
				v = readl(dev);
				memcpy(mem, &v, 4);
			}
			dev += 4, mem += 4, len -= 4;
		} else {
			if (to_dev)
				writeb((u8)*mem, dev);
			else
				*mem = (char)readb(dev);
			dev++, mem++, len--;
		}
	}
}

int generic_access_phys(struct vm_area_struct *vma, unsigned long addr, void *buf, int len,
			int write)
{
	int offset = (int)(addr & (PAGE_SIZE - 1));
	resource_size_t phys_addr;
	unsigned long prot = 0;
	void *maddr;

	if (follow_phys(vma, addr, write ? GUP_WRITE : 0, &prot, &phys_addr))
		return -EINVAL;
	maddr = ioremap_prot(phys_addr, PAGE_ALIGN((unsigned long)len + offset), prot);
	/* A mapping that could not be made transfers nothing. */
	if (!maddr)
		return -ENOMEM;
	copy_io((char *)maddr + offset, (char *)buf, (size_t)len, write);
	iounmap(maddr);
	return len;
}
EXPORT_SYMBOL_GPL(generic_access_phys);

/* ------------------------------------------------------- remote access */

static int __access_remote_vm(struct task_struct *tsk, struct mm_struct *mm, unsigned long addr,
			      void *buf, int len, unsigned int gup_flags)
{
	bool write = gup_flags & GUP_WRITE;
	char *p = (char *)buf;

	down_read(&mm->mmap_sem);
	while (len) {
		struct vm_area_struct *vma = nullptr;
		struct page *page = nullptr;
		long ret;
		int bytes;

		ret = get_user_pages_remote(tsk, mm, addr, 1, gup_flags, &page, &vma);
		if (ret <= 0) {
			/* No page: perhaps a raw mapping that knows how to
			 * reach its memory.  Only the area holding addr. */
			vma = find_vma(mm, addr);
			if (!vma || vma->vm_start > addr)
				break;
			if (vma->vm_ops && vma->vm_ops->access)
				ret = vma->vm_ops->access(vma, addr, p, len, write);
			if (ret <= 0)
				break;
			bytes = (int)ret;
		} else {
			unsigned long offset = addr & (PAGE_SIZE - 1);
			char *maddr = (char *)page_address(page);

			bytes = len;
			if ((unsigned long)bytes > PAGE_SIZE - offset)
				bytes = (int)(PAGE_SIZE - offset);
			if (write) {
				memcpy(maddr + offset, p, (size_t)bytes);
				set_page_dirty_lock(page);
			} else {
				memcpy(p, maddr + offset, (size_t)bytes);
			}
			put_page(page);
		}
		len -= bytes;
		p += bytes;
		addr += (unsigned long)bytes;
	}
	up_read(&mm->mmap_sem);
	return (int)(p - (char *)buf);
}

int access_remote_vm(struct mm_struct *mm, unsigned long addr, void *buf, int len,
		     unsigned int gup_flags)
{
	return __access_remote_vm(nullptr, mm, addr, buf, len, gup_flags);
}

int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len,
		      unsigned int gup_flags)
{
	struct mm_struct *mm = get_task_mm(tsk);
	int ret;

	if (!mm)
		return 0;
	ret = __access_remote_vm(tsk, mm, addr, buf, len, gup_flags);
	mmput(mm);
	return ret;
}
EXPORT_SYMBOL_GPL(access_process_vm);

/* ------------------------------------------------------- huge pages */

/* Descriptors of one gigantic page need not be contiguous beyond a
 * section: every 1024th is found again from its frame. */
static struct page *huge_subpage(struct page *base, struct page *prev, unsigned int i,
				 unsigned int pages_per_huge_page)
{
	if (pages_per_huge_page > 1024 && i % 1024 == 0)
		return pfn_to_page(page_to_pfn(base) + i);
	return prev + 1;
}

void clear_huge_page(struct page *page, unsigned long addr, unsigned int pages_per_huge_page)
{
	struct page *p = page;

	for (unsigned int i = 0; i < pages_per_huge_page; i++) {
		if (i)
			p = huge_subpage(page, p, i, pages_per_huge_page);
		cond_resched();
		clear_page(page_address(p));
	}
}

void copy_user_huge_page(struct page *dst, struct page *src, unsigned long addr,
			 struct vm_area_struct *vma, unsigned int pages_per_huge_page)
{
	struct page *d = dst, *s = src;

	for (unsigned int i = 0; i < pages_per_huge_page; i++) {
		if (i) {
			d = huge_subpage(dst, d, i, pages_per_huge_page);
			s = huge_subpage(src, s, i, pages_per_huge_page);
		}
		cond_resched();
		copy_page(page_address(d), page_address(s));
	}
}

/* ------------------------------------------------------- messages */

void print_vma_addr(const char *prefix, unsigned long ip)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;

	/* The lock below may sleep. */
	if (preempt_count() || !mm)
		return;
	down_read(&mm->mmap_sem);
	vma = find_vma(mm, ip);
	if (vma && vma->vm_file && vma->vm_start <= ip) {
		char *buf = (char *)__get_free_page(GFP_KERNEL);

		if (buf) {
			const char *p = file_path(vma->vm_file, buf, PAGE_SIZE);

			if (IS_ERR(p))
				p = "?";
			const char *name = strrchr(p, '/');

			printk("%s%s[%lx+%lx]", prefix, name ? name + 1 : p, vma->vm_start,
			       vma->vm_end - vma->vm_start);
			free_page((unsigned long)buf);
		}
	}
	up_read(&mm->mmap_sem);
}

KOVRA_END_DECLS
