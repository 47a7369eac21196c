/*
 * The generic fault handler: one fault on a user address inside a known
 * area, independent of the processor.  It walks or builds the tables down
 * to the entry and dispatches on what it finds: no entry (a new anonymous
 * page, the zero page, or a page from the area's object), a swap-type
 * entry, a NUMA hinting entry, or a present entry that only needs its
 * access bits raised or its copy-on-write broken.
 *
 * The entry is read once without the lock to choose a path; every path
 * checks it again under the pte lock before changing it, because another
 * thread may resolve the same fault at the same time.  The loser returns 0
 * and the access simply repeats.
 */
#include <kovra/kernel.h>
#include <kovra/dax.h>
#include <kovra/bug.h>
#include <kovra/debugfs.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/gfp.h>
#include <kovra/hugetlb.h>
#include <kovra/init.h>
#include <kovra/bitops.h>
#include <kovra/kstrtox.h>
#include <kovra/libfs.h>
#include <kovra/memcontrol.h>
#include <kovra/mempolicy.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/pagemap.h>
#include <kovra/printk.h>
#include <kovra/rmap.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/spinlock.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/swap.h>
#include <kovra/uaccess.h>
#include <kovra/userfaultfd_k.h>
#include <kovra/vmstat.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/pkeys.h>
#include <asm/sections.h>
#include "memory_internal.h"

KOVRA_BEGIN_DECLS

unsigned long zero_pfn;
unsigned long fault_around_bytes = 65536;

static int __init init_zero_pfn(void)
{
	zero_pfn = __pa_symbol(empty_zero_page) >> PAGE_SHIFT;
	return 0;
}
early_initcall(init_zero_pfn);

static int __init disable_randmaps(char *s)
{
	randomize_va_space = 0;
	return 1;
}
__setup("norandmaps", disable_randmaps);

/* ------------------------------------------------------- fault-around size */

int fault_around_bytes_get(void *data, u64 *val)
{
	*val = READ_ONCE(fault_around_bytes);
	return 0;
}

/* A power of two of at least one page and at most one pte table. */
int fault_around_bytes_set(void *data, u64 val)
{
	if (val / PAGE_SIZE > PTRS_PER_PTE)
		return -EINVAL;
	if (val > PAGE_SIZE)
		WRITE_ONCE(fault_around_bytes, 1UL << (fls64(val) - 1));
	else
		WRITE_ONCE(fault_around_bytes, PAGE_SIZE);
	return 0;
}

static ssize_t fault_around_bytes_read(struct file *file, char __user *buf, size_t size,
				       loff_t *ppos)
{
	char text[24];
	u64 val;
	size_t len;

	fault_around_bytes_get(nullptr, &val);
	len = (size_t)snprintf(text, sizeof(text), "%llu\n", (unsigned long long)val);
	return simple_read_from_buffer(buf, size, ppos, text, len);
}

static ssize_t fault_around_bytes_write(struct file *file, const char __user *buf, size_t size,
					loff_t *ppos)
{
	u64 val;
	int err;

	err = kstrtoull_from_user(buf, size, 0, &val);
	if (err)
		return err;
	err = fault_around_bytes_set(nullptr, val);
	if (err)
		return err;
	return (ssize_t)size;
}

static const struct file_operations fault_around_bytes_fops = {
	.read = fault_around_bytes_read,
	.write = fault_around_bytes_write,
};

static int __init fault_around_debugfs(void)
{
	if (!debugfs_create_file("fault_around_bytes", 0644, nullptr, nullptr,
				 &fault_around_bytes_fops))
		pr_warn("Failed to create fault_around_bytes in debugfs\n");
	return 0;
}
late_initcall(fault_around_debugfs);

/* ------------------------------------------------------- helpers */

/* Counts a fault in the task's RSS event counter; every 66th folds the
 * task's cached counter deltas into the address space. */
static void check_sync_rss_stat(struct task_struct *task)
{
	if (unlikely(task != current))
		return;
	if (unlikely(task->rss_stat.events++ > 64) && task->mm)
		sync_mm_rss(task->mm);
}

static bool vma_is_accessible(struct vm_area_struct *vma)
{
	return vma->vm_flags & (VM_READ | VM_EXEC | VM_WRITE);
}

static unsigned long linear_page_index(struct vm_area_struct *vma, unsigned long address)
{
	return ((address - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff;
}

/* Page-cache pages of the area's file are allocated as its mapping asks,
 * with file-system and I/O recursion allowed: the fault holds no locks
 * of the file system. */
static gfp_t fault_gfp_mask(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;

	if (file && file->f_mapping)
		return mapping_gfp_mask(file->f_mapping) | __GFP_FS | __GFP_IO;
	return GFP_KERNEL;
}

static struct address_space *fault_mapping(struct page *page)
{
	return page_rmapping(page) ? page_mapping(page) : nullptr;
}

/* ------------------------------------------------------- anonymous pages */

/* The lowest page of a stack may only be touched when the stack can
 * still grow one page further down. */
static int check_stack_guard_page(struct vm_area_struct *vma, unsigned long address)
{
	address &= PAGE_MASK;
	if ((vma->vm_flags & VM_GROWSDOWN) && address == vma->vm_start) {
		struct vm_area_struct *prev = vma->vm_prev;

		if (prev && prev->vm_end == address)
			return (prev->vm_flags & VM_GROWSDOWN) ? 0 : -ENOMEM;
		return expand_downwards(vma, address - PAGE_SIZE);
	}
	return 0;
}

static int do_anonymous_page(struct fault_env *fe)
{
	struct vm_area_struct *vma = fe->vma;
	struct mem_cgroup *memcg;
	struct page *page;
	pte_t entry;

	/* A shared anonymous area is backed by a file. */
	if (vma->vm_flags & VM_SHARED)
		return VMF_SIGBUS;
	if (check_stack_guard_page(vma, fe->address) < 0)
		return VMF_SIGSEGV;

	if (pte_alloc(vma->vm_mm, fe->pmd, fe->address))
		return VMF_OOM;
	if (unlikely(pmd_trans_unstable(fe->pmd)))
		return 0;

	/* A read maps the shared zero page; a later write replaces it. */
	if (!(fe->flags & FF_WRITE)) {
		entry = pte_mkspecial(pfn_pte(zero_pfn, vma->vm_page_prot));
		fe->pte = pte_offset_map_lock(vma->vm_mm, fe->pmd, fe->address, &fe->ptl);
		if (!pte_none(*fe->pte))
			goto unlock;
		if (vma->vm_flags & VM_UFFD_MISSING) {
			pte_unmap_unlock(fe->pte, fe->ptl);
			return handle_userfault(fe, VM_UFFD_MISSING);
		}
		goto setpte;
	}

	if (unlikely(anon_vma_prepare(vma)))
		return VMF_OOM;
	page = alloc_page_vma(GFP_HIGHUSER_MOVABLE | __GFP_ZERO, vma, fe->address);
	if (!page)
		return VMF_OOM;
	if (mem_cgroup_try_charge(page, vma->vm_mm, GFP_KERNEL, &memcg, false)) {
		put_page(page);
		return VMF_OOM;
	}
	/* The zeroes are visible before the entry that exposes them. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	SetPageUptodate(page);

	entry = mk_pte(page, vma->vm_page_prot);
	if (vma->vm_flags & VM_WRITE)
		entry = pte_mkwrite(pte_mkdirty(entry));

	fe->pte = pte_offset_map_lock(vma->vm_mm, fe->pmd, fe->address, &fe->ptl);
	if (!pte_none(*fe->pte))
		goto release;
	if (vma->vm_flags & VM_UFFD_MISSING) {
		pte_unmap_unlock(fe->pte, fe->ptl);
		mem_cgroup_cancel_charge(page, memcg, false);
		put_page(page);
		return handle_userfault(fe, VM_UFFD_MISSING);
	}

	add_mm_counter_fast(vma->vm_mm, MM_ANONPAGES, 1);
	page_add_new_anon_rmap(page, vma, fe->address, false);
	mem_cgroup_commit_charge(page, memcg, false, false);
	lru_cache_add_active_or_unevictable(page, vma);
setpte:
	set_pte_at(vma->vm_mm, fe->address, fe->pte, entry);
unlock:
	pte_unmap_unlock(fe->pte, fe->ptl);
	return 0;
release:
	/* Another thread mapped the page first. */
	mem_cgroup_cancel_charge(page, memcg, false);
	put_page(page);
	goto unlock;
}

/* ------------------------------------------------------- the area's object */

int __do_fault(struct fault_env *fe, unsigned long pgoff, struct page *cow_page,
	       struct page **page, void **entry)
{
	struct vm_area_struct *vma = fe->vma;
	struct vm_fault vmf = {};
	int ret;

	vmf.virtual_address = (void __user *)(fe->address & PAGE_MASK);
	vmf.pgoff = pgoff;
	vmf.flags = fe->flags;
	vmf.page = nullptr;
	vmf.gfp_mask = fault_gfp_mask(vma);
	vmf.cow_page = cow_page;

	ret = vma->vm_ops->fault(vma, &vmf);
	if (unlikely(ret & (VMF_ERROR | VMF_NOPAGE | VMF_RETRY)))
		return ret;
	if (ret & VMF_DAX_LOCKED) {
		*entry = vmf.entry;
		return ret;
	}

	if (unlikely(PageHWPoison(vmf.page))) {
		if (ret & VMF_LOCKED)
			unlock_page(vmf.page);
		put_page(vmf.page);
		return VMF_HWPOISON;
	}

	if (unlikely(!(ret & VMF_LOCKED)))
		lock_page(vmf.page);

	*page = vmf.page;
	return ret;
}

int do_page_mkwrite(struct vm_area_struct *vma, struct page *page, unsigned long address)
{
	struct vm_fault vmf = {};
	int ret;

	vmf.virtual_address = (void __user *)(address & PAGE_MASK);
	vmf.pgoff = page->index;
	vmf.flags = FF_WRITE | FF_MKWRITE;
	/* The owner may allocate: a direct-access file replaces a hole's
	 * zero page by an entry here. */
	vmf.gfp_mask = fault_gfp_mask(vma);
	vmf.page = page;
	vmf.cow_page = nullptr;

	ret = vma->vm_ops->page_mkwrite(vma, &vmf);
	if (unlikely(ret & (VMF_ERROR | VMF_NOPAGE)))
		return ret;
	if (unlikely(!(ret & VMF_LOCKED))) {
		lock_page(page);
		if (!page->mapping) {
			/* Truncated meanwhile: the access faults again. */
			unlock_page(page);
			return 0;
		}
		ret |= VMF_LOCKED;
	}
	return ret;
}

/* Takes or releases fe->ptl on some paths only: not checked. */
int alloc_set_pte(struct fault_env *fe, struct mem_cgroup *memcg, struct page *page)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	bool write = fe->flags & FF_WRITE;
	pte_t entry;

	if (pmd_none(*fe->pmd) && PageTransCompound(page)) {
		int ret = do_set_pmd(fe, page);

		if (ret != VMF_FALLBACK)
			return ret;
	}

	if (!fe->pte) {
		if (pmd_none(*fe->pmd)) {
			if (fe->prealloc_pte) {
				spinlock_t *ptl = pmd_lockptr(vma->vm_mm, fe->pmd);

				spin_lock(ptl);
				if (likely(pmd_none(*fe->pmd))) {
					vma->vm_mm->nr_ptes.inc_relaxed();
					paravirt_alloc_pte(vma->vm_mm, page_to_pfn(fe->prealloc_pte));
					pmd_populate(fe->pmd, fe->prealloc_pte);
					fe->prealloc_pte = nullptr;
				}
				spin_unlock(ptl);
			} else if (unlikely(__pte_alloc(vma->vm_mm, fe->pmd, fe->address))) {
				return VMF_OOM;
			}
		}
		if (unlikely(pmd_trans_unstable(fe->pmd) || pmd_devmap(*fe->pmd)))
			return VMF_NOPAGE;
		fe->pte = pte_offset_map_lock(vma->vm_mm, fe->pmd, fe->address, &fe->ptl);
	}

	if (unlikely(!pte_none(*fe->pte)))
		return VMF_NOPAGE;

	entry = mk_pte(page, vma->vm_page_prot);
	if (write)
		entry = maybe_mkwrite(pte_mkdirty(entry), vma);
	if (write && !(vma->vm_flags & VM_SHARED)) {
		add_mm_counter_fast(vma->vm_mm, MM_ANONPAGES, 1);
		page_add_new_anon_rmap(page, vma, fe->address, false);
		mem_cgroup_commit_charge(page, memcg, false, false);
		lru_cache_add_active_or_unevictable(page, vma);
	} else {
		add_mm_counter_fast(vma->vm_mm, mm_counter_file(page), 1);
		page_add_file_rmap(page, false);
	}
	set_pte_at(vma->vm_mm, fe->address, fe->pte, entry);
	return 0;
}

/* The page-table lock is chosen at run time: not checked. */
static int do_fault_around(struct fault_env *fe, unsigned long start_pgoff)
	__no_thread_safety_analysis
{
	unsigned long address = fe->address, nr_pages, mask;
	unsigned long end_pgoff;
	int off, ret = 0;

	nr_pages = READ_ONCE(fault_around_bytes) >> PAGE_SHIFT;
	mask = ~(nr_pages * PAGE_SIZE - 1) & PAGE_MASK;

	fe->address = max(address & mask, fe->vma->vm_start);
	off = (int)(((address - fe->address) >> PAGE_SHIFT) & (PTRS_PER_PTE - 1));
	start_pgoff -= (unsigned long)off;

	/* Not past the end of the pte table, the area or the window. */
	end_pgoff = start_pgoff - ((fe->address >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)) +
		    PTRS_PER_PTE - 1;
	end_pgoff = min(end_pgoff, vma_pages(fe->vma) + fe->vma->vm_pgoff - 1);
	end_pgoff = min(end_pgoff, start_pgoff + nr_pages - 1);

	if (pmd_none(*fe->pmd)) {
		fe->prealloc_pte = pte_alloc_one(fe->vma->vm_mm, fe->address);
		if (!fe->prealloc_pte)
			goto out;
		__atomic_thread_fence(__ATOMIC_RELEASE);
	}

	fe->vma->vm_ops->map_pages(fe, start_pgoff, end_pgoff);

	if (fe->prealloc_pte) {
		pte_free(fe->vma->vm_mm, fe->prealloc_pte);
		fe->prealloc_pte = nullptr;
	}
	if (pmd_trans_huge(*fe->pmd)) {
		ret = VMF_NOPAGE;
		goto out;
	}
	if (!fe->pte)
		goto out;

	/* Did the window map the faulting address too? */
	fe->pte -= (fe->address >> PAGE_SHIFT) - (address >> PAGE_SHIFT);
	if (!pte_none(*fe->pte))
		ret = VMF_NOPAGE;
	pte_unmap_unlock(fe->pte, fe->ptl);
out:
	fe->address = address;
	fe->pte = nullptr;
	return ret;
}

/* The page-table lock is chosen at run time: not checked. */
static int do_read_fault(struct fault_env *fe, unsigned long pgoff)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct page *fault_page = nullptr;
	int ret = 0;

	if (vma->vm_ops->map_pages && READ_ONCE(fault_around_bytes) >> PAGE_SHIFT > 1) {
		ret = do_fault_around(fe, pgoff);
		if (ret)
			return ret;
	}

	ret = __do_fault(fe, pgoff, nullptr, &fault_page, nullptr);
	if (unlikely(ret & (VMF_ERROR | VMF_NOPAGE | VMF_RETRY)))
		return ret;

	ret |= alloc_set_pte(fe, nullptr, fault_page);
	if (fe->pte)
		pte_unmap_unlock(fe->pte, fe->ptl);
	unlock_page(fault_page);
	if (unlikely(ret & (VMF_ERROR | VMF_NOPAGE | VMF_RETRY)))
		put_page(fault_page);
	return ret;
}

static void copy_user_highpage(struct page *to, struct page *from)
{
	memcpy(page_address(to), page_address(from), PAGE_SIZE);
}

/* The page-table lock is chosen at run time: not checked. */
static int do_cow_fault(struct fault_env *fe, unsigned long pgoff)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct page *fault_page = nullptr, *new_page;
	void *fault_entry = nullptr;
	struct mem_cgroup *memcg;
	int ret;

	if (unlikely(anon_vma_prepare(vma)))
		return VMF_OOM;
	new_page = alloc_page_vma(GFP_HIGHUSER_MOVABLE, vma, fe->address);
	if (!new_page)
		return VMF_OOM;
	if (mem_cgroup_try_charge(new_page, vma->vm_mm, GFP_KERNEL, &memcg, false)) {
		put_page(new_page);
		return VMF_OOM;
	}

	ret = __do_fault(fe, pgoff, new_page, &fault_page, &fault_entry);
	if (unlikely(ret & (VMF_ERROR | VMF_NOPAGE | VMF_RETRY)))
		goto uncharge_out;

	if (!(ret & VMF_DAX_LOCKED))
		copy_user_highpage(new_page, fault_page);
	__SetPageUptodate(new_page);

	ret |= alloc_set_pte(fe, memcg, new_page);
	if (fe->pte)
		pte_unmap_unlock(fe->pte, fe->ptl);
	if (!(ret & VMF_DAX_LOCKED)) {
		unlock_page(fault_page);
		put_page(fault_page);
	} else {
		/* The entry belongs to the file; the copy is anonymous now. */
		dax_unlock_mapping_entry(vma->vm_file->f_mapping, pgoff);
	}
	if (unlikely(ret & (VMF_ERROR | VMF_NOPAGE | VMF_RETRY)))
		goto uncharge_out;
	return ret;
uncharge_out:
	mem_cgroup_cancel_charge(new_page, memcg, false);
	put_page(new_page);
	return ret;
}

/* The page-table lock is chosen at run time: not checked. */
static int do_shared_fault(struct fault_env *fe, unsigned long pgoff)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct page *fault_page = nullptr;
	struct address_space *mapping;
	int dirtied = 0;
	int ret, tmp;

	ret = __do_fault(fe, pgoff, nullptr, &fault_page, nullptr);
	if (unlikely(ret & (VMF_ERROR | VMF_NOPAGE | VMF_RETRY)))
		return ret;

	/* The owner learns that a read-only page is about to be written. */
	if (vma->vm_ops->page_mkwrite) {
		unlock_page(fault_page);
		tmp = do_page_mkwrite(vma, fault_page, fe->address);
		if (unlikely(!tmp || (tmp & (VMF_ERROR | VMF_NOPAGE)))) {
			put_page(fault_page);
			return tmp;
		}
	}

	ret |= alloc_set_pte(fe, nullptr, fault_page);
	if (fe->pte)
		pte_unmap_unlock(fe->pte, fe->ptl);
	if (unlikely(ret & (VMF_ERROR | VMF_NOPAGE | VMF_RETRY))) {
		unlock_page(fault_page);
		put_page(fault_page);
		return ret;
	}

	if (set_page_dirty(fault_page))
		dirtied = 1;
	mapping = fault_mapping(fault_page);
	unlock_page(fault_page);
	if ((dirtied || vma->vm_ops->page_mkwrite) && mapping)
		balance_dirty_pages_ratelimited(mapping);
	if (!vma->vm_ops->page_mkwrite)
		vma_do_file_update_time(vma);
	return ret;
}

/* The page-table lock is chosen at run time: not checked. */
static int do_fault(struct fault_env *fe)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	unsigned long pgoff = linear_page_index(vma, fe->address);

	if (!vma->vm_ops->fault)
		return VMF_SIGBUS;
	if (!(fe->flags & FF_WRITE))
		return do_read_fault(fe, pgoff);
	if (!(vma->vm_flags & VM_SHARED))
		return do_cow_fault(fe, pgoff);
	return do_shared_fault(fe, pgoff);
}

/* ------------------------------------------------------- NUMA hinting */

/* The page-table lock is chosen at run time: not checked. */
static int do_numa_page(struct fault_env *fe, pte_t pte)
	__no_thread_safety_analysis
{
	struct vm_area_struct *vma = fe->vma;
	struct page *page;
	int page_nid = -1, last_cpupid, target_nid;
	bool migrated = false, was_writable = pte_write(pte);
	int flags = 0;

	fe->ptl = pte_lockptr(vma->vm_mm, fe->pmd);
	spin_lock(fe->ptl);
	if (unlikely(pte_val(*fe->pte) != pte_val(pte))) {
		pte_unmap_unlock(fe->pte, fe->ptl);
		return 0;
	}

	/* Accessible again, with the area's rights. */
	pte = pte_modify(pte, vma->vm_page_prot);
	pte = pte_mkyoung(pte);
	if (was_writable)
		pte = pte_mkwrite(pte);
	set_pte_at(vma->vm_mm, fe->address, fe->pte, pte);
	pte_update(vma->vm_mm, fe->address, fe->pte);

	page = vm_normal_page(vma, fe->address, pte);
	if (!page || PageCompound(page)) {
		pte_unmap_unlock(fe->pte, fe->ptl);
		return 0;
	}

	if (!pte_write(pte))
		flags |= TNF_NO_GROUP;
	if (page_mapcount(page) > 1 && (vma->vm_flags & VM_SHARED))
		flags |= TNF_SHARED;

	last_cpupid = page_cpupid_last(page);
	page_nid = page_to_nid(page);
	get_page(page);
	count_vm_event(NUMA_HINT_FAULTS);
	if (page_nid == numa_node_id()) {
		count_vm_event(NUMA_HINT_FAULTS_LOCAL);
		flags |= TNF_FAULT_LOCAL;
	}
	target_nid = mpol_misplaced(page, vma, fe->address);
	pte_unmap_unlock(fe->pte, fe->ptl);

	if (target_nid == -1) {
		put_page(page);
		goto out;
	}
	migrated = migrate_misplaced_page(page, vma, target_nid);
	if (migrated) {
		page_nid = target_nid;
		flags |= TNF_MIGRATED;
	} else {
		flags |= TNF_MIGRATE_FAIL;
	}
out:
	if (page_nid != -1)
		task_numa_fault(last_cpupid, page_nid, 1, flags);
	return 0;
}

/* ------------------------------------------------------- the descent */

/* Takes or releases fe->ptl on some paths only: not checked. */
static int handle_pte_fault(struct fault_env *fe)
	__no_thread_safety_analysis
{
	pte_t entry;

	if (unlikely(pmd_none(*fe->pmd))) {
		/* No table yet: nothing to map, and no entry to read. */
		fe->pte = nullptr;
	} else {
		if (pmd_trans_unstable(fe->pmd) || pmd_devmap(*fe->pmd))
			return 0;
		fe->pte = pte_offset_map(fe->pmd, fe->address);
		entry = __pte(READ_ONCE(fe->pte->pte));
		__asm__ __volatile__("" ::: "memory");
		if (pte_none(entry))
			fe->pte = nullptr;
	}

	if (!fe->pte) {
		if (vma_is_anonymous(fe->vma))
			return do_anonymous_page(fe);
		return do_fault(fe);
	}

	if (!pte_present(entry))
		return do_swap_page(fe, entry);

	if (pte_protnone(entry) && vma_is_accessible(fe->vma))
		return do_numa_page(fe, entry);

	fe->ptl = pte_lockptr(fe->vma->vm_mm, fe->pmd);
	spin_lock(fe->ptl);
	if (unlikely(pte_val(*fe->pte) != pte_val(entry)))
		goto unlock;
	if (fe->flags & FF_WRITE) {
		if (!pte_write(entry))
			return do_wp_page(fe, entry);
		entry = pte_mkdirty(entry);
	}
	entry = pte_mkyoung(entry);
	/* A read that only sets Accessed stores nothing and flushes nothing. */
	ptep_set_access_flags(fe->vma, fe->address, fe->pte, entry, fe->flags & FF_WRITE);
unlock:
	pte_unmap_unlock(fe->pte, fe->ptl);
	return 0;
}

static int __handle_mm_fault(struct vm_area_struct *vma, unsigned long address,
			     unsigned int flags)
{
	struct fault_env fe = {};
	struct mm_struct *mm = vma->vm_mm;
	pgd_t *pgd;
	pud_t *pud;

	fe.vma = vma;
	fe.address = address;
	fe.flags = flags;

	pgd = pgd_offset(mm, address);
	pud = pud_alloc(mm, pgd, address);
	if (!pud)
		return VMF_OOM;
	fe.pmd = pmd_alloc(mm, pud, address);
	if (!fe.pmd)
		return VMF_OOM;

	if (pmd_none(*fe.pmd) && transparent_hugepage_enabled(vma)) {
		int ret = VMF_FALLBACK;

		if (vma_is_anonymous(vma))
			ret = do_huge_pmd_anonymous_page(&fe);
		else if (vma->vm_ops->pmd_fault)
			ret = vma->vm_ops->pmd_fault(vma, address, fe.pmd, flags);
		if (!(ret & VMF_FALLBACK))
			return ret;
	} else {
		pmd_t orig_pmd = __pmd(READ_ONCE(fe.pmd->pmd));

		__asm__ __volatile__("" ::: "memory");
		if (pmd_trans_huge(orig_pmd) || pmd_devmap(orig_pmd)) {
			int ret;

			if (pmd_protnone(orig_pmd) && vma_is_accessible(vma))
				return do_huge_pmd_numa_page(&fe, orig_pmd);

			if ((fe.flags & FF_WRITE) && !pmd_write(orig_pmd)) {
				if (vma_is_anonymous(vma)) {
					ret = do_huge_pmd_wp_page(&fe, orig_pmd);
					if (!(ret & VMF_FALLBACK))
						return ret;
				} else if (vma->vm_ops->pmd_fault) {
					ret = vma->vm_ops->pmd_fault(vma, address, fe.pmd, flags);
					if (!(ret & VMF_FALLBACK))
						return ret;
				}
				/* Split into ptes and go on below. */
				__split_huge_pmd(vma, fe.pmd, address, false, nullptr);
			} else {
				huge_pmd_set_accessed(&fe, orig_pmd);
				return 0;
			}
		}
	}

	return handle_pte_fault(&fe);
}

int handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags)
{
	int ret;

	__set_current_state(TASK_RUNNING);
	count_vm_event(PGFAULT);
	mem_cgroup_count_vm_event(vma->vm_mm, PGFAULT);
	check_sync_rss_stat(current);

	if (flags & FF_USER)
		mem_cgroup_oom_enable();

	if (!arch_vma_access_permitted(vma, flags & FF_WRITE, flags & FF_INSTRUCTION,
				       flags & FF_REMOTE)) {
		ret = VMF_SIGSEGV;
		goto out;
	}

	if (unlikely(vma->vm_flags & VM_HUGETLB))
		ret = hugetlb_fault(vma->vm_mm, vma, address, flags);
	else
		ret = __handle_mm_fault(vma, address, flags);

out:
	if (flags & FF_USER) {
		mem_cgroup_oom_disable();
		/* An OOM of the group this fault did not end in is stale. */
		if (task_in_memcg_oom(current) && !(ret & VMF_OOM))
			mem_cgroup_oom_synchronize(false);
	}

	/* A kernel thread working on an address space the OOM reaper has
	 * torn down would read zero pages where data was. */
	if (unlikely((current->flags & PF_KTHREAD) && !(ret & VMF_ERROR) &&
		     test_bit(MMF_UNSTABLE, &vma->vm_mm->flags)))
		ret = VMF_SIGBUS;
	return ret;
}

KOVRA_END_DECLS
