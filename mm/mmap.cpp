/*
 * Creating, changing and removing the areas of an address space: mmap,
 * munmap and brk, merging and splitting areas, stack growth, special
 * mappings, and the teardown of a whole address space.  Every entry runs
 * with mmap_sem held for writing, except stack growth from a fault, which
 * holds it for reading and serialises on the anonymous root and
 * page_table_lock.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/capability.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/profile.h>
#include <kovra/hugetlb.h>
#include <kovra/mempolicy.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mount.h>
#include <kovra/mmu_gather.h>
#include <kovra/mmu_notifier.h>
#include <kovra/moduleparam.h>
#include <kovra/perf_event.h>
#include <kovra/printk.h>
#include <kovra/resource.h>
#include <kovra/rmap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/shmem_fs.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/mutex.h>
#include <kovra/swap.h>
#include <uapi/kovra/mman.h>
#include <kovra/mman.h>
#include <uapi/kovra/personality.h>
#include <asm/mmu_context.h>
#include <asm/pgtable.h>
#include <asm/pkeys.h>

#undef pr_fmt
#define pr_fmt(fmt) "mmap: " fmt

KOVRA_BEGIN_DECLS

int sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
int sysctl_legacy_va_layout;
/* 0: no address-space randomisation; 1: stack, mmap and vDSO; 2: the heap too. */
int randomize_va_space = 2;
bool ignore_rlimit_data;
core_param(ignore_rlimit_data, ignore_rlimit_data, bool, 0644);

struct kmem_cache *vm_area_cachep;

static inline long mm_users_read(struct mm_struct *mm)
{
	return mm->mm_users.read_relaxed();
}

/* ------------------------------------------------------- protections */

pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	pgprotval_t key = ((vm_flags >> VM_PKEY_SHIFT) & 0xf) << _PAGE_BIT_PKEY_BIT0;

	return __pgprot(pgprot_val(protection_map[vm_flags & (VM_READ | VM_WRITE | VM_EXEC |
								 VM_SHARED)]) | key);
}
EXPORT_SYMBOL(vm_get_page_prot);

static pgprot_t vm_pgprot_modify(pgprot_t oldprot, unsigned long vm_flags)
{
	return __pgprot((pgprot_val(oldprot) & _PAGE_CHG_MASK) |
			pgprot_val(vm_get_page_prot(vm_flags)));
}

int vma_wants_writenotify(struct vm_area_struct *vma, pgprot_t vm_page_prot)
{
	unsigned long vm_flags = vma->vm_flags;
	const struct vm_operations_struct *vm_ops = vma->vm_ops;

	if ((vm_flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return 0;
	if (vm_ops && (vm_ops->page_mkwrite || vm_ops->pfn_mkwrite))
		return 1;
	/* A driver chose special caching bits: keep them. */
	if (pgprot_val(vm_page_prot) != pgprot_val(vm_pgprot_modify(vm_page_prot, vm_flags)))
		return 0;
	/* Soft-dirty tracking needs the write faults. */
	if (!(vm_flags & VM_SOFTDIRTY))
		return 1;
	if (vm_flags & VM_PFNMAP)
		return 0;
	/* Dirty accounting of a file's pages is decided by its backing
	 * device, and no backing device accounts dirty pages yet. */
	return 0;
}

void vma_set_page_prot(struct vm_area_struct *vma)
{
	unsigned long vm_flags = vma->vm_flags;
	pgprot_t vm_page_prot = vm_pgprot_modify(vma->vm_page_prot, vm_flags);

	if (vma_wants_writenotify(vma, vm_page_prot))
		vm_page_prot = vm_pgprot_modify(vm_page_prot, vm_flags & ~VM_SHARED);
	/* Reverse-map walkers read it without the lock: one store. */
	WRITE_ONCE(vma->vm_page_prot.pgprot, vm_page_prot.pgprot);
}

/* ------------------------------------------------------- file areas */

void vma_do_get_file(struct vm_area_struct *vma)
{
	get_file(vma->vm_file);
	if (vma->vm_prfile)
		get_file(vma->vm_prfile);
}

void vma_do_fput(struct vm_area_struct *vma)
{
	struct file *f = vma->vm_file, *pr = vma->vm_prfile;

	fput(f);
	if (f && pr)
		fput(pr);
}

void vma_do_file_update_time(struct vm_area_struct *vma)
{
	file_update_time(vma->vm_file);
	if (vma->vm_file && vma->vm_prfile)
		file_update_time(vma->vm_prfile);
}

struct file *vma_do_pr_or_file(struct vm_area_struct *vma)
{
	return vma->vm_file && vma->vm_prfile ? vma->vm_prfile : vma->vm_file;
}

/* A file area is on its mapping's interval tree, holds a write denial with
 * VM_DENYWRITE and a writable-mapping count with VM_SHARED.  The caller
 * holds the mapping's i_mmap_rwsem for writing. */
static void __vma_link_file(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	struct address_space *mapping;

	if (!file)
		return;
	mapping = file->f_mapping;
	if (vma->vm_flags & VM_DENYWRITE)
		file_inode(file)->i_writecount.dec_relaxed();
	if (vma->vm_flags & VM_SHARED)
		mapping->i_mmap_writable.inc_relaxed();
	vma_interval_tree_insert(vma, &mapping->i_mmap);
}

static void __remove_shared_vm_struct(struct vm_area_struct *vma, struct file *file,
				      struct address_space *mapping)
{
	if (vma->vm_flags & VM_DENYWRITE)
		file_inode(file)->i_writecount.inc_relaxed();
	if (vma->vm_flags & VM_SHARED)
		mapping_unmap_writable(mapping);
	vma_interval_tree_remove(vma, &mapping->i_mmap);
}

void unlink_file_vma(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;

	if (file) {
		struct address_space *mapping = file->f_mapping;

		down_write(&mapping->i_mmap_rwsem);
		__remove_shared_vm_struct(vma, file, mapping);
		up_write(&mapping->i_mmap_rwsem);
	}
}

/* Takes or releases mapping->i_mmap_rwsem on some paths only: not checked. */
void vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
	      struct rb_node **rb_link, struct rb_node *rb_parent)
	__no_thread_safety_analysis
{
	struct address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;

	if (mapping)
		down_write(&mapping->i_mmap_rwsem);
	__vma_link_list(mm, vma, prev, rb_parent);
	__vma_link_rb(mm, vma, rb_link, rb_parent);
	__vma_link_file(vma);
	if (mapping)
		up_write(&mapping->i_mmap_rwsem);
	mm->map_count++;
}

/* ------------------------------------------------------- accounting */

void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages)
{
	mm->total_vm += npages;
	if ((flags & (VM_EXEC | VM_WRITE | VM_GROWSDOWN)) == VM_EXEC)
		mm->exec_vm += npages;
	else if (flags & VM_GROWSDOWN)
		mm->stack_vm += npages;
	else if ((flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE)
		mm->data_vm += npages;
}

static bool is_data_mapping(unsigned long flags)
{
	return (flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE;
}

bool may_expand_vm(struct mm_struct *mm, unsigned long flags, unsigned long npages)
{
	if (mm->total_vm + npages > rlimit(RLIMIT_AS) >> PAGE_SHIFT)
		return false;

	if (is_data_mapping(flags) && mm->data_vm + npages > rlimit(RLIMIT_DATA) >> PAGE_SHIFT) {
		/* A zero soft limit with room under the hard one still allows. */
		if (rlimit(RLIMIT_DATA) == 0 &&
		    mm->data_vm + npages <= rlimit_max(RLIMIT_DATA) >> PAGE_SHIFT)
			return true;
		if (!ignore_rlimit_data) {
			pr_warn_once("%s (%d): VmData %lu exceed data ulimit %lu. Update limits or use boot option ignore_rlimit_data.\n",
				     current->comm, task_pid_nr(current),
				     (mm->data_vm + npages) << PAGE_SHIFT, rlimit(RLIMIT_DATA));
			return false;
		}
	}
	return true;
}

/* Pages of the areas inside [addr, end), which a new mapping replaces. */
static unsigned long count_vma_pages_range(struct mm_struct *mm, unsigned long addr,
					   unsigned long end)
{
	unsigned long nr_pages = 0;
	struct vm_area_struct *vma = find_vma_intersection(mm, addr, end);

	for (; vma && vma->vm_start < end; vma = vma->vm_next) {
		unsigned long s = max(addr, vma->vm_start), e = min(end, vma->vm_end);

		nr_pages += (e - s) >> PAGE_SHIFT;
	}
	return nr_pages;
}

/* Private writable memory is charged when it is mapped. */
static inline int accountable_mapping(struct file *file, unsigned long vm_flags)
{
	if (file && is_file_hugepages(file))
		return 0;
	return (vm_flags & (VM_NORESERVE | VM_SHARED | VM_WRITE)) == VM_WRITE;
}

/* ------------------------------------------------------- placement */

unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len,
				unsigned long pgoff, unsigned long flags)
{
	get_unmapped_area_fn chooser;
	unsigned long error;

	if (len > TASK_SIZE)
		return -ENOMEM;

	chooser = current->mm->get_unmapped_area;
	if (file && file->f_op->get_unmapped_area)
		chooser = file->f_op->get_unmapped_area;
	else if (!file && (flags & MAP_SHARED)) {
		/* Shared anonymous memory is a shared-memory file. */
		pgoff = 0;
		chooser = shmem_get_unmapped_area;
	}

	addr = chooser(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr > TASK_SIZE - len)
		return -ENOMEM;
	if (offset_in_page(addr))
		return -EINVAL;

	error = security_mmap_addr(addr);
	return error ? error : addr;
}
EXPORT_SYMBOL(get_unmapped_area);

/* ------------------------------------------------------- mmap */

static inline unsigned long calc_vm_flag_bits(unsigned long flags)
{
	return (flags & MAP_GROWSDOWN ? VM_GROWSDOWN : 0) |
	       (flags & MAP_DENYWRITE ? VM_DENYWRITE : 0) | (flags & MAP_LOCKED ? VM_LOCKED : 0);
}

/* The memory-lock limit allows len more locked bytes. */
static bool mlock_allowed(struct mm_struct *mm, unsigned long flags, unsigned long len)
{
	unsigned long locked, lock_limit;

	if (!(flags & VM_LOCKED))
		return true;
	locked = (len >> PAGE_SHIFT) + mm->locked_vm;
	lock_limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	return locked <= lock_limit || capable(CAP_IPC_LOCK);
}

/* Whether the mapped range of the file, offset plus length, fits the file
 * offset type; files with unsigned offsets (memory devices) take any. */
static bool file_mmap_ok(const struct file *file, unsigned long pgoff, unsigned long len)
{
	const unsigned long maxsize = (unsigned long)MAX_LFS_FILESIZE;

	if (file->f_mode & FILE_MODE_UNSIGNED_OFFSET)
		return true;
	if (len > maxsize)
		return false;
	return pgoff <= (maxsize - len) >> PAGE_SHIFT;
}

unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len,
		      unsigned long prot, unsigned long flags, unsigned long vm_flags,
		      unsigned long pgoff, unsigned long *populate)
{
	struct mm_struct *mm = current->mm;
	int pkey = 0;

	*populate = 0;
	if (!len)
		return -EINVAL;

	if ((prot & PROT_READ) && (current->personality & READ_IMPLIES_EXEC))
		prot |= PROT_EXEC;

	if (!(flags & MAP_FIXED)) {
		addr &= PAGE_MASK;
		if (addr && addr < mmap_min_addr)
			addr = PAGE_ALIGN(mmap_min_addr);
	}

	len = PAGE_ALIGN(len);
	if (!len)
		return -ENOMEM;
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return -EOVERFLOW;
	if (file && !file_mmap_ok(file, pgoff, len))
		return -EOVERFLOW;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;

	addr = get_unmapped_area(file, addr, len, pgoff, flags);
	if (offset_in_page(addr))
		return addr;

	if (prot == PROT_EXEC) {
		pkey = execute_only_pkey(mm);
		if (pkey < 0)
			pkey = 0;
	}

	vm_flags |= calc_vm_prot_bits(prot, pkey) | calc_vm_flag_bits(flags) | mm->def_flags |
		    VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

	if ((flags & MAP_LOCKED) && !can_do_mlock())
		return -EPERM;
	if (!mlock_allowed(mm, vm_flags, len))
		return -EAGAIN;

	if (file) {
		struct inode *inode = file_inode(file);

		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			if ((prot & PROT_WRITE) && !(file->f_mode & FILE_MODE_WRITE))
				return -EACCES;
			/* Append-only files are not written through a mapping. */
			if (IS_APPEND(inode) && (file->f_mode & FILE_MODE_WRITE))
				return -EACCES;
			if (mandatory_lock(inode) && locks_mandatory_locked(file))
				return -EAGAIN;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			/* Read-only: a private mapping that can never write. */
			if (!(file->f_mode & FILE_MODE_WRITE))
				vm_flags &= ~(VM_MAYWRITE | VM_SHARED);
			/* fall through */
		case MAP_PRIVATE:
			if (!(file->f_mode & FILE_MODE_READ))
				return -EACCES;
			if (path_noexec(&file->f_path)) {
				if (vm_flags & VM_EXEC)
					return -EPERM;
				vm_flags &= ~VM_MAYEXEC;
			}
			if (!file->f_op->mmap)
				return -ENODEV;
			if (vm_flags & VM_GROWSDOWN)
				return -EINVAL;
			break;
		default:
			return -EINVAL;
		}
	} else {
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			if (vm_flags & VM_GROWSDOWN)
				return -EINVAL;
			pgoff = 0;
			vm_flags |= VM_SHARED | VM_MAYSHARE;
			break;
		case MAP_PRIVATE:
			pgoff = addr >> PAGE_SHIFT;
			break;
		default:
			return -EINVAL;
		}
	}

	if (flags & MAP_NORESERVE) {
		if (sysctl_overcommit_memory != OVERCOMMIT_NEVER)
			vm_flags |= VM_NORESERVE;
		if (file && is_file_hugepages(file))
			vm_flags |= VM_NORESERVE;
	}

	addr = mmap_region(file, addr, len, vm_flags, pgoff);
	if (!IS_ERR_VALUE(addr) &&
	    ((vm_flags & VM_LOCKED) || (flags & (MAP_POPULATE | MAP_NONBLOCK)) == MAP_POPULATE))
		*populate = len;
	return addr;
}

unsigned long mmap_region(struct file *file, unsigned long addr, unsigned long len,
			  unsigned long vm_flags, unsigned long pgoff)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *prev;
	struct rb_node **rb_link, *rb_parent;
	unsigned long charged = 0;
	int error;

	if (!may_expand_vm(mm, vm_flags, len >> PAGE_SHIFT)) {
		/* The areas the new one replaces give their pages back. */
		unsigned long nr_pages = count_vma_pages_range(mm, addr, addr + len);

		if (!may_expand_vm(mm, vm_flags, (len >> PAGE_SHIFT) - nr_pages))
			return -ENOMEM;
	}

	while (find_vma_links(mm, addr, addr + len, &prev, &rb_link, &rb_parent)) {
		if (do_munmap(mm, addr, len))
			return -ENOMEM;
	}

	if (accountable_mapping(file, vm_flags)) {
		charged = len >> PAGE_SHIFT;
		if (security_vm_enough_memory_mm(mm, charged))
			return -ENOMEM;
		vm_flags |= VM_ACCOUNT;
	}

	vma = vma_merge(mm, prev, addr, addr + len, vm_flags, nullptr, file, pgoff, nullptr,
			vm_userfaultfd_ctx{ nullptr });
	if (vma)
		goto out;

	vma = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	if (!vma) {
		error = -ENOMEM;
		goto unacct_error;
	}
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	vma->vm_pgoff = pgoff;
	INIT_LIST_HEAD(&vma->anon_vma_chain);

	if (file) {
		if (vm_flags & VM_DENYWRITE) {
			error = deny_write_access(file);
			if (error)
				goto free_vma;
		}
		if (vm_flags & VM_SHARED) {
			error = mapping_map_writable(file->f_mapping);
			if (error)
				goto allow_write_and_free_vma;
		}
		vma->vm_file = get_file(file);
		error = file->f_op->mmap(file, vma);
		if (error)
			goto unmap_and_free_vma;
		WARN_ON_ONCE(addr != vma->vm_start);
		addr = vma->vm_start;
		vm_flags = vma->vm_flags;
	} else if (vm_flags & VM_SHARED) {
		error = shmem_zero_setup(vma);
		if (error)
			goto free_vma;
	}

	vma_link(mm, vma, prev, rb_link, rb_parent);
	/* The linked area holds its own count and denial now. */
	if (file) {
		if (vm_flags & VM_SHARED)
			mapping_unmap_writable(file->f_mapping);
		if (vm_flags & VM_DENYWRITE)
			allow_write_access(file);
	}
out:
	perf_event_mmap(vma);
	vm_stat_account(mm, vm_flags, len >> PAGE_SHIFT);
	if (vm_flags & VM_LOCKED) {
		if ((vm_flags & VM_SPECIAL) || (vm_flags & VM_HUGETLB))
			vma->vm_flags &= VM_LOCKED_CLEAR_MASK;
		else
			mm->locked_vm += len >> PAGE_SHIFT;
	}
	vma->vm_flags |= VM_SOFTDIRTY;
	vma_set_page_prot(vma);
	return addr;

unmap_and_free_vma:
	vma_do_fput(vma);
	vma->vm_file = nullptr;
	unmap_region(mm, vma, prev, vma->vm_start, vma->vm_end);
	if (vm_flags & VM_SHARED)
		mapping_unmap_writable(file->f_mapping);
allow_write_and_free_vma:
	if (vm_flags & VM_DENYWRITE)
		allow_write_access(file);
free_vma:
	kmem_cache_free(vm_area_cachep, vma);
unacct_error:
	if (charged)
		vm_unacct_memory(charged);
	return error;
}

long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot,
		    unsigned long flags, unsigned long fd, unsigned long pgoff)
{
	struct file *file = nullptr;
	unsigned long retval;

	if (!(flags & MAP_ANONYMOUS)) {
		__audit_mmap_fd((int)fd, (int)flags);
		file = fget((unsigned int)fd);
		if (!file)
			return -EBADF;
		if (is_file_hugepages(file))
			len = ALIGN(len, huge_page_size(hstate_file(file)));
		retval = -EINVAL;
		if (unlikely((flags & MAP_HUGETLB) && !is_file_hugepages(file)))
			goto out_fput;
	} else if (flags & MAP_HUGETLB) {
		struct hstate *hs = hstate_sizelog((flags >> MAP_HUGE_SHIFT) & MAP_HUGE_MASK);

		if (!hs)
			return -EINVAL;
		len = ALIGN(len, huge_page_size(hs));
		struct user_struct *user = nullptr;

		file = hugetlb_file_setup("anon_hugepage", len, VM_NORESERVE, &user,
					  HUGETLB_ANONHUGE_INODE,
					  (flags >> MAP_HUGE_SHIFT) & MAP_HUGE_MASK);
		if (IS_ERR(file))
			return PTR_ERR(file);
	}

	flags &= ~(MAP_EXECUTABLE | MAP_DENYWRITE);
	retval = vm_mmap_pgoff(file, addr, len, prot, flags, pgoff);
out_fput:
	if (file)
		fput(file);
	return (long)retval;
}

unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len,
			    unsigned long prot, unsigned long flag, unsigned long pgoff)
{
	struct mm_struct *mm = current->mm;
	unsigned long ret, populate;

	ret = security_mmap_file(file, prot, flag);
	if (ret)
		return ret;
	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	ret = do_mmap(file, addr, len, prot, flag, 0, pgoff, &populate);
	up_write(&mm->mmap_sem);
	if (populate)
		mm_populate(ret, populate);
	return ret;
}

unsigned long vm_mmap(struct file *file, unsigned long addr, unsigned long len,
		      unsigned long prot, unsigned long flag, unsigned long offset)
{
	if (unlikely(offset + PAGE_ALIGN(len) < offset))
		return -EINVAL;
	if (unlikely(offset_in_page(offset)))
		return -EINVAL;
	return vm_mmap_pgoff(file, addr, len, prot, flag, offset >> PAGE_SHIFT);
}
EXPORT_SYMBOL(vm_mmap);

/* ------------------------------------------------------- munmap */

void unmap_region(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
		  unsigned long start, unsigned long end)
{
	struct vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	struct mmu_gather tlb;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm, start, end);
	update_hiwater_rss(mm);
	unmap_vmas(&tlb, vma, start, end);
	free_pgtables(&tlb, vma, prev ? prev->vm_end : FIRST_USER_ADDRESS,
		      next ? next->vm_start : USER_PGTABLES_CEILING);
	tlb_finish_mmu(&tlb, start, end);
}

struct vm_area_struct *remove_vma(struct vm_area_struct *vma)
{
	struct vm_area_struct *next = vma->vm_next;

	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	if (vma->vm_file)
		vma_do_fput(vma);
	mpol_put(vma->vm_policy);
	kmem_cache_free(vm_area_cachep, vma);
	return next;
}

/* The areas from vma up to end leave the list and the tree in one pass;
 * the caller then unmaps and frees them as a chain. */
static void detach_vmas_to_be_unmapped(struct mm_struct *mm, struct vm_area_struct *vma,
				       struct vm_area_struct *prev, unsigned long end)
{
	struct vm_area_struct **insertion_point = prev ? &prev->vm_next : &mm->mmap;
	struct vm_area_struct *tail_vma = nullptr;

	vma->vm_prev = nullptr;
	do {
		__vma_rb_erase(vma, &mm->mm_rb);
		mm->map_count--;
		tail_vma = vma;
		vma = vma->vm_next;
	} while (vma && vma->vm_start < end);
	*insertion_point = vma;
	if (vma) {
		vma->vm_prev = prev;
		vma_gap_update(vma);
	} else {
		mm->highest_vm_end = prev ? prev->vm_end : 0;
	}
	tail_vma->vm_next = nullptr;
	vmacache_invalidate(mm);
}

static void remove_vma_list(struct mm_struct *mm, struct vm_area_struct *vma)
{
	unsigned long nr_accounted = 0;

	update_hiwater_vm(mm);
	do {
		long nrpages = (long)vma_pages(vma);

		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += nrpages;
		vm_stat_account(mm, vma->vm_flags, -nrpages);
		vma = remove_vma(vma);
	} while (vma);
	vm_unacct_memory(nr_accounted);
}

int do_munmap(struct mm_struct *mm, unsigned long start, size_t len)
{
	unsigned long end;
	struct vm_area_struct *vma, *prev, *last;

	if (offset_in_page(start) || start > TASK_SIZE || len > TASK_SIZE - start)
		return -EINVAL;
	len = PAGE_ALIGN(len);
	if (len == 0)
		return -EINVAL;

	vma = find_vma(mm, start);
	if (!vma)
		return 0;
	prev = vma->vm_prev;
	end = start + len;
	if (vma->vm_start >= end)
		return 0;

	if (start > vma->vm_start) {
		int error;

		/* A hole in the middle adds an area: it must fit the limit. */
		if (end < vma->vm_end && mm->map_count >= sysctl_max_map_count)
			return -ENOMEM;
		error = __split_vma(mm, vma, start, 0);
		if (error)
			return error;
		prev = vma;
	}

	last = find_vma(mm, end);
	if (last && end > last->vm_start) {
		int error = __split_vma(mm, last, end, 1);

		if (error)
			return error;
	}
	vma = prev ? prev->vm_next : mm->mmap;

	if (mm->locked_vm) {
		for (struct vm_area_struct *tmp = vma; tmp && tmp->vm_start < end; tmp = tmp->vm_next) {
			if (tmp->vm_flags & VM_LOCKED) {
				mm->locked_vm -= vma_pages(tmp);
				munlock_vma_pages_all(tmp);
			}
		}
	}

	detach_vmas_to_be_unmapped(mm, vma, prev, end);
	unmap_region(mm, vma, prev, start, end);
	arch_unmap(mm, vma, start, end);
	remove_vma_list(mm, vma);
	return 0;
}

int vm_munmap(unsigned long start, size_t len)
{
	struct mm_struct *mm = current->mm;
	int ret;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	ret = do_munmap(mm, start, len);
	up_write(&mm->mmap_sem);
	return ret;
}
EXPORT_SYMBOL(vm_munmap);

long sys_munmap(unsigned long addr, size_t len)
{
	profile_munmap(addr);
	return vm_munmap(addr, len);
}

/* ------------------------------------------------------- brk */

int do_brk(unsigned long addr, unsigned long request)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma, *prev;
	unsigned long flags, len;
	struct rb_node **rb_link, *rb_parent;
	unsigned long pgoff = addr >> PAGE_SHIFT;
	int error;

	len = PAGE_ALIGN(request);
	if (len < request)
		return -ENOMEM;
	if (!len)
		return 0;

	flags = VM_DATA_DEFAULT_FLAGS | VM_ACCOUNT | mm->def_flags;
	if (current->personality & READ_IMPLIES_EXEC)
		flags |= VM_EXEC;

	error = (int)get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);
	if (offset_in_page((unsigned long)error))
		return error;

	if (!mlock_allowed(mm, mm->def_flags, len))
		return -EAGAIN;

	while (find_vma_links(mm, addr, addr + len, &prev, &rb_link, &rb_parent)) {
		if (do_munmap(mm, addr, len))
			return -ENOMEM;
	}

	if (!may_expand_vm(mm, flags, len >> PAGE_SHIFT))
		return -ENOMEM;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;
	if (security_vm_enough_memory_mm(mm, (long)(len >> PAGE_SHIFT)))
		return -ENOMEM;

	vma = vma_merge(mm, prev, addr, addr + len, flags, nullptr, nullptr, pgoff, nullptr,
			vm_userfaultfd_ctx{ nullptr });
	if (vma)
		goto out;

	vma = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	if (!vma) {
		vm_unacct_memory((long)(len >> PAGE_SHIFT));
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_pgoff = pgoff;
	vma->vm_flags = flags;
	vma->vm_page_prot = vm_get_page_prot(flags);
	vma_link(mm, vma, prev, rb_link, rb_parent);
out:
	perf_event_mmap(vma);
	mm->total_vm += len >> PAGE_SHIFT;
	mm->data_vm += len >> PAGE_SHIFT;
	if (flags & VM_LOCKED)
		mm->locked_vm += len >> PAGE_SHIFT;
	vma->vm_flags |= VM_SOFTDIRTY;
	return 0;
}

int vm_brk(unsigned long addr, unsigned long len)
{
	struct mm_struct *mm = current->mm;
	bool populate;
	int ret;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	ret = do_brk(addr, len);
	populate = (mm->def_flags & VM_LOCKED) != 0;
	up_write(&mm->mmap_sem);
	if (populate && !ret)
		mm_populate(addr, len);
	return ret;
}
EXPORT_SYMBOL(vm_brk);

long sys_brk(unsigned long brk)
{
	unsigned long retval, newbrk, oldbrk;
	struct mm_struct *mm = current->mm;
	unsigned long min_brk = mm->start_brk;
	bool populate;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	if (brk < min_brk)
		goto out;

	if (rlimit(RLIMIT_DATA) < RLIM_INFINITY &&
	    (brk - mm->start_brk) + (mm->end_data - mm->start_data) > rlimit(RLIMIT_DATA))
		goto out;

	newbrk = PAGE_ALIGN(brk);
	oldbrk = PAGE_ALIGN(mm->brk);
	if (oldbrk == newbrk)
		goto set_brk;

	if (brk <= mm->brk) {
		if (!do_munmap(mm, newbrk, oldbrk - newbrk))
			goto set_brk;
		goto out;
	}

	/* One page of distance to the next area is required. */
	if (find_vma_intersection(mm, oldbrk, newbrk + PAGE_SIZE))
		goto out;
	if (do_brk(oldbrk, newbrk - oldbrk) < 0)
		goto out;

set_brk:
	mm->brk = brk;
	populate = newbrk > oldbrk && (mm->def_flags & VM_LOCKED) != 0;
	up_write(&mm->mmap_sem);
	if (populate)
		mm_populate(oldbrk, newbrk - oldbrk);
	return (long)brk;

out:
	retval = mm->brk;
	up_write(&mm->mmap_sem);
	return (long)retval;
}

/* ------------------------------------------------------- remap_file_pages */

long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot,
			  unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma;
	unsigned long populate = 0;
	unsigned long ret = -EINVAL;
	struct file *file, *prfile;

	pr_warn_once("%s (%d) uses deprecated remap_file_pages() syscall. See Documentation/vm/remap_file_pages.txt.\n",
		     current->comm, task_pid_nr(current));

	if (prot)
		return (long)ret;
	start = start & PAGE_MASK;
	size = size & PAGE_MASK;
	if (start + size <= start)
		return (long)ret;
	if (pgoff + (size >> PAGE_SHIFT) < pgoff)
		return (long)ret;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	vma = find_vma(mm, start);
	if (!vma || !(vma->vm_flags & VM_SHARED))
		goto out;
	if (start < vma->vm_start)
		goto out;

	if (start + size > vma->vm_end) {
		struct vm_area_struct *next;

		for (next = vma->vm_next; next; next = next->vm_next) {
			if (next->vm_start != next->vm_prev->vm_end)
				goto out;
			if (next->vm_file != vma->vm_file)
				goto out;
			if (next->vm_flags != vma->vm_flags)
				goto out;
			if (start + size <= next->vm_end)
				break;
		}
		if (!next)
			goto out;
	}

	prot |= vma->vm_flags & VM_READ ? PROT_READ : 0;
	prot |= vma->vm_flags & VM_WRITE ? PROT_WRITE : 0;
	prot |= vma->vm_flags & VM_EXEC ? PROT_EXEC : 0;

	flags &= MAP_NONBLOCK;
	flags |= MAP_SHARED | MAP_FIXED | MAP_POPULATE;
	if (vma->vm_flags & VM_LOCKED) {
		flags |= MAP_LOCKED;
		for (struct vm_area_struct *tmp = vma; tmp && tmp->vm_start < start + size;
		     tmp = tmp->vm_next) {
			vma_adjust_trans_huge(tmp, start, start + size, 0);
			munlock_vma_pages_range(tmp, max(tmp->vm_start, start),
						min(tmp->vm_end, start + size));
		}
	}

	file = vma->vm_file;
	prfile = vma->vm_prfile;
	vma_do_get_file(vma);
	ret = do_mmap(vma->vm_file, start, size, prot, flags, 0, pgoff, &populate);
	if (!IS_ERR_VALUE(ret) && file && prfile) {
		struct vm_area_struct *new_vma = find_vma(mm, ret);

		if (new_vma && !new_vma->vm_prfile) {
			new_vma->vm_prfile = prfile;
			if (new_vma != vma)
				get_file(prfile);
		}
	}
	fput(file);
	if (file && prfile)
		fput(prfile);
out:
	up_write(&mm->mmap_sem);
	if (populate)
		mm_populate(ret, populate);
	if (!IS_ERR_VALUE(ret))
		ret = 0;
	return (long)ret;
}

/* ------------------------------------------------------- merging */

static inline bool is_mergeable_vma(struct vm_area_struct *vma, struct file *file,
				    unsigned long vm_flags, struct vm_userfaultfd_ctx uctx)
{
	/* Soft-dirty marks do not keep areas apart. */
	if ((vma->vm_flags ^ vm_flags) & ~VM_SOFTDIRTY)
		return false;
	if (vma->vm_file != file)
		return false;
	if (vma->vm_ops && vma->vm_ops->close)
		return false;
	return vma->vm_userfaultfd_ctx.ctx == uctx.ctx;
}

static inline bool is_mergeable_anon_vma(struct anon_vma *anon_vma1, struct anon_vma *anon_vma2,
					 struct vm_area_struct *vma)
{
	/* One side without a root is fine when the other has exactly one
	 * link: the pages then belong to that one root only. */
	if ((!anon_vma1 || !anon_vma2) &&
	    (!vma || list_is_singular(&vma->anon_vma_chain)))
		return true;
	return anon_vma1 == anon_vma2;
}

static bool can_vma_merge_before(struct vm_area_struct *vma, unsigned long vm_flags,
				 struct anon_vma *anon_vma, struct file *file, unsigned long vm_pgoff,
				 struct vm_userfaultfd_ctx uctx)
{
	return is_mergeable_vma(vma, file, vm_flags, uctx) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) && vma->vm_pgoff == vm_pgoff;
}

static bool can_vma_merge_after(struct vm_area_struct *vma, unsigned long vm_flags,
				struct anon_vma *anon_vma, struct file *file, unsigned long vm_pgoff,
				struct vm_userfaultfd_ctx uctx)
{
	return is_mergeable_vma(vma, file, vm_flags, uctx) &&
	       is_mergeable_anon_vma(anon_vma, vma->anon_vma, vma) &&
	       vma->vm_pgoff + vma_pages(vma) == vm_pgoff;
}

struct vm_area_struct *vma_merge(struct mm_struct *mm, struct vm_area_struct *prev,
				 unsigned long addr, unsigned long end, unsigned long vm_flags,
				 struct anon_vma *anon_vma, struct file *file, unsigned long pgoff,
				 struct mempolicy *policy, struct vm_userfaultfd_ctx uctx)
{
	unsigned long pglen = (end - addr) >> PAGE_SHIFT;
	struct vm_area_struct *area, *next;
	int err;

	if (vm_flags & VM_SPECIAL)
		return nullptr;

	next = prev ? prev->vm_next : mm->mmap;
	area = next;
	if (area && area->vm_end == end)	/* cases 6, 7, 8 */
		next = next->vm_next;

	if (prev && prev->vm_end == addr && mpol_equal(prev->vm_policy, policy) &&
	    can_vma_merge_after(prev, vm_flags, anon_vma, file, pgoff, uctx)) {
		if (next && end == next->vm_start && mpol_equal(policy, next->vm_policy) &&
		    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen, uctx) &&
		    is_mergeable_anon_vma(prev->anon_vma, next->anon_vma, nullptr)) {
			/* cases 1, 6 */
			err = __vma_adjust(prev, prev->vm_start, next->vm_end, prev->vm_pgoff, nullptr,
					   prev);
		} else {
			/* cases 2, 5, 7 */
			err = __vma_adjust(prev, prev->vm_start, end, prev->vm_pgoff, nullptr, prev);
		}
		if (err)
			return nullptr;
		khugepaged_enter_vma_merge(prev, vm_flags);
		return prev;
	}

	if (next && end == next->vm_start && mpol_equal(policy, next->vm_policy) &&
	    can_vma_merge_before(next, vm_flags, anon_vma, file, pgoff + pglen, uctx)) {
		if (prev && addr < prev->vm_end)	/* case 4 */
			err = __vma_adjust(prev, prev->vm_start, addr, prev->vm_pgoff, nullptr, next);
		else {					/* cases 3, 8 */
			err = __vma_adjust(area, addr, next->vm_end, next->vm_pgoff - pglen, nullptr,
					   next);
			/* In case 3 area is already equal to next. */
			area = next;
		}
		if (err)
			return nullptr;
		khugepaged_enter_vma_merge(area, vm_flags);
		return area;
	}
	return nullptr;
}

/* The links of vma in the anonymous interval trees move with its range. */
static void anon_vma_interval_tree_pre_update_vma(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
}

static void anon_vma_interval_tree_post_update_vma(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
}

/* Takes or releases anon_vma->root->rwsem, mapping->i_mmap_rwsem on some paths
 * only: not checked. */
int __vma_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end,
		 unsigned long pgoff, struct vm_area_struct *insert, struct vm_area_struct *expand)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *next = vma->vm_next, *orig_vma = vma;
	struct file *file = vma->vm_file;
	struct address_space *mapping = nullptr;
	struct rb_root *root = nullptr;
	struct anon_vma *anon_vma = nullptr;
	bool start_changed = false, end_changed = false;
	long adjust_next = 0;
	int remove_next = 0;

	if (next && !insert) {
		struct vm_area_struct *exporter = nullptr, *importer = nullptr;

		if (end >= next->vm_end) {
			/* next disappears (cases 1, 6, 7, 8). */
			if (next == expand) {
				/* case 8: the roles swap, vma goes. */
				remove_next = 3;
				swap(vma, next);
			} else {
				/* Kind 2 (case 6) removes the area after next
				 * too, in a second pass. */
				remove_next = 1 + (end > next->vm_end);
				end = next->vm_end;
			}
			exporter = next;
			importer = vma;
			if (remove_next == 2 && !next->anon_vma)
				exporter = next->vm_next;
		} else if (end > next->vm_start) {
			/* case 5: next shrinks from below. */
			adjust_next = (long)((end - next->vm_start) >> PAGE_SHIFT);
			exporter = next;
			importer = vma;
		} else if (end < vma->vm_end) {
			/* case 4: next grows down over vma's tail. */
			adjust_next = -(long)((vma->vm_end - end) >> PAGE_SHIFT);
			exporter = vma;
			importer = next;
		}

		if (exporter && exporter->anon_vma && !importer->anon_vma) {
			int error;

			importer->anon_vma = exporter->anon_vma;
			error = anon_vma_clone(importer, exporter);
			if (error)
				return error;
		}
	}
again:
	vma_adjust_trans_huge(orig_vma, start, end, adjust_next);
	if (file) {
		mapping = file->f_mapping;
		root = &mapping->i_mmap;
		down_write(&mapping->i_mmap_rwsem);
		/* A split's new part is a file area of its own. */
		if (insert)
			__vma_link_file(insert);
	}

	anon_vma = vma->anon_vma;
	if (!anon_vma && adjust_next)
		anon_vma = next->anon_vma;
	if (anon_vma) {
		anon_vma_lock_write(anon_vma);
		anon_vma_interval_tree_pre_update_vma(vma);
		if (adjust_next)
			anon_vma_interval_tree_pre_update_vma(next);
	}
	/* The file tree is keyed by page offsets: out while they change. */
	if (root) {
		vma_interval_tree_remove(vma, root);
		if (adjust_next)
			vma_interval_tree_remove(next, root);
	}

	if (start != vma->vm_start) {
		vma->vm_start = start;
		start_changed = true;
	}
	if (end != vma->vm_end) {
		vma->vm_end = end;
		end_changed = true;
	}
	vma->vm_pgoff = pgoff;
	if (adjust_next) {
		next->vm_start += (unsigned long)adjust_next << PAGE_SHIFT;
		next->vm_pgoff += (unsigned long)adjust_next;
	}
	if (root) {
		if (adjust_next)
			vma_interval_tree_insert(next, root);
		vma_interval_tree_insert(vma, root);
	}

	if (remove_next) {
		/* vma_merge cases 1, 6, 7, 8: next leaves the list and tree. */
		__vma_unlink(mm, next);
		if (file)
			__remove_shared_vm_struct(next, file, mapping);
	} else if (insert) {
		/* A split: insert takes the other part. */
		struct vm_area_struct *prev;
		struct rb_node **rb_link, *rb_parent;

		if (find_vma_links(mm, insert->vm_start, insert->vm_end, &prev, &rb_link, &rb_parent))
			BUG();
		__vma_link_list(mm, insert, prev, rb_parent);
		__vma_link_rb(mm, insert, rb_link, rb_parent);
		mm->map_count++;
	} else {
		if (start_changed)
			vma_gap_update(vma);
		if (end_changed) {
			if (!next)
				mm->highest_vm_end = vma->vm_end;
			else if (!adjust_next)
				vma_gap_update(next);
		}
	}

	if (anon_vma) {
		anon_vma_interval_tree_post_update_vma(vma);
		if (adjust_next)
			anon_vma_interval_tree_post_update_vma(next);
		anon_vma_unlock_write(anon_vma);
	}
	if (mapping)
		up_write(&mapping->i_mmap_rwsem);
	if (remove_next) {
		if (file)
			vma_do_fput(next);
		if (next->anon_vma)
			anon_vma_merge(vma, next);
		mm->map_count--;
		mpol_put(next->vm_policy);
		kmem_cache_free(vm_area_cachep, next);

		if (remove_next != 3) {
			/* vma did not swap with next: the survivor's successor
			 * has a new predecessor. */
			next = vma->vm_next;
		} else {
			next = vma;
		}
		if (remove_next == 2) {
			remove_next = 1;
			end = next->vm_end;
			goto again;
		} else if (next) {
			vma_gap_update(next);
		} else {
			mm->highest_vm_end = end;
		}
	}
	return 0;
}

int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr,
		int new_below)
{
	struct vm_area_struct *new_;
	int err;

	if ((vma->vm_flags & VM_HUGETLB) && (addr & (vma_kernel_pagesize(vma) - 1)))
		return -EINVAL;

	new_ = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);
	if (!new_)
		return -ENOMEM;
	*new_ = *vma;
	INIT_LIST_HEAD(&new_->anon_vma_chain);

	if (new_below) {
		new_->vm_end = addr;
	} else {
		new_->vm_start = addr;
		new_->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}

	err = vma_dup_policy(vma, new_);
	if (err)
		goto out_free_vma;
	err = anon_vma_clone(new_, vma);
	if (err)
		goto out_free_mpol;
	if (new_->vm_file)
		vma_do_get_file(new_);
	if (new_->vm_ops && new_->vm_ops->open)
		new_->vm_ops->open(new_);

	if (new_below)
		err = vma_adjust(vma, addr, vma->vm_end,
				 vma->vm_pgoff + ((addr - new_->vm_start) >> PAGE_SHIFT), new_);
	else
		err = vma_adjust(vma, vma->vm_start, addr, vma->vm_pgoff, new_);
	if (!err)
		return 0;

	if (new_->vm_ops && new_->vm_ops->close)
		new_->vm_ops->close(new_);
	if (new_->vm_file)
		vma_do_fput(new_);
	unlink_anon_vmas(new_);
out_free_mpol:
	mpol_put(new_->vm_policy);
out_free_vma:
	kmem_cache_free(vm_area_cachep, new_);
	return err;
}

int split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr,
	      int new_below)
{
	if (mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	return __split_vma(mm, vma, addr, new_below);
}

int vma_modify_flags(struct vm_area_struct **vma, struct vm_area_struct **prev,
		     unsigned long start, unsigned long end, unsigned long newflags)
{
	return vma_modify_flags_uffd(vma, prev, start, end, newflags, (*vma)->vm_userfaultfd_ctx);
}

int vma_modify_flags_uffd(struct vm_area_struct **vma, struct vm_area_struct **prev,
			  unsigned long start, unsigned long end, unsigned long newflags,
			  struct vm_userfaultfd_ctx uctx)
{
	struct vm_area_struct *area = *vma;
	struct mm_struct *mm = area->vm_mm;
	unsigned long pgoff = area->vm_pgoff + ((start - area->vm_start) >> PAGE_SHIFT);
	int error;

	*prev = vma_merge(mm, *prev, start, end, newflags, area->anon_vma, area->vm_file, pgoff,
			  area->vm_policy, uctx);
	if (*prev) {
		*vma = *prev;
		return 0;
	}
	*prev = area;
	if (start != area->vm_start) {
		error = split_vma(mm, area, start, 1);
		if (error)
			return error;
	}
	if (end != area->vm_end) {
		error = split_vma(mm, area, end, 0);
		if (error)
			return error;
	}
	return 0;
}

int insert_vm_struct(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev;
	struct rb_node **rb_link, *rb_parent;

	if (find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &rb_link, &rb_parent))
		return -ENOMEM;
	if ((vma->vm_flags & VM_ACCOUNT) &&
	    security_vm_enough_memory_mm(mm, (long)vma_pages(vma)))
		return -ENOMEM;
	/* Anonymous areas take their linear offset from their address. */
	if (vma_is_anonymous(vma))
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	vma_link(mm, vma, prev, rb_link, rb_parent);
	return 0;
}

struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr,
				unsigned long len, unsigned long pgoff, bool *need_rmap_locks)
{
	struct vm_area_struct *vma = *vmap;
	unsigned long vma_start = vma->vm_start;
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *new_vma, *prev;
	struct rb_node **rb_link, *rb_parent;
	bool faulted_in_anon_vma = true;

	if (unlikely(vma_is_anonymous(vma) && !vma->anon_vma)) {
		pgoff = addr >> PAGE_SHIFT;
		faulted_in_anon_vma = false;
	}

	if (find_vma_links(mm, addr, addr + len, &prev, &rb_link, &rb_parent))
		return nullptr;
	new_vma = vma_merge(mm, prev, addr, addr + len, vma->vm_flags, vma->anon_vma,
			    vma->vm_file, pgoff, vma->vm_policy, vma->vm_userfaultfd_ctx);
	if (new_vma) {
		/* The source itself merged with the destination. */
		if (unlikely(vma_start >= new_vma->vm_start && vma_start < new_vma->vm_end)) {
			WARN_ON_ONCE(faulted_in_anon_vma);
			*vmap = vma = new_vma;
		}
		*need_rmap_locks = new_vma->vm_pgoff <= vma->vm_pgoff;
		return new_vma;
	}

	new_vma = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);
	if (!new_vma)
		return nullptr;
	*new_vma = *vma;
	new_vma->vm_start = addr;
	new_vma->vm_end = addr + len;
	new_vma->vm_pgoff = pgoff;
	INIT_LIST_HEAD(&new_vma->anon_vma_chain);
	if (vma_dup_policy(vma, new_vma))
		goto out_free_vma;
	if (anon_vma_clone(new_vma, vma))
		goto out_free_mempol;
	if (new_vma->vm_file)
		vma_do_get_file(new_vma);
	if (new_vma->vm_ops && new_vma->vm_ops->open)
		new_vma->vm_ops->open(new_vma);
	vma_link(mm, new_vma, prev, rb_link, rb_parent);
	*need_rmap_locks = false;
	return new_vma;

out_free_mempol:
	mpol_put(new_vma->vm_policy);
out_free_vma:
	kmem_cache_free(vm_area_cachep, new_vma);
	return nullptr;
}

/* ------------------------------------------------------- stack growth */

static int acct_stack_growth(struct vm_area_struct *vma, unsigned long size, unsigned long grow)
{
	struct mm_struct *mm = vma->vm_mm;

	if (!may_expand_vm(mm, vma->vm_flags, grow))
		return -ENOMEM;
	/* The lowest page of a downward stack is not counted. */
	if (size - PAGE_SIZE > rlimit(RLIMIT_STACK))
		return -ENOMEM;
	if (vma->vm_flags & VM_LOCKED) {
		unsigned long locked = mm->locked_vm + grow;
		unsigned long limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;

		if (locked > limit && !capable(CAP_IPC_LOCK))
			return -ENOMEM;
	}
	if (security_vm_enough_memory_mm(mm, (long)grow))
		return -ENOMEM;
	return 0;
}

/* Takes or releases vma->anon_vma->root->rwsem on some paths only: not checked. */
int expand_downwards(struct vm_area_struct *vma, unsigned long address)
	__no_thread_safety_analysis
{
	struct mm_struct *mm = vma->vm_mm;
	int error;

	address &= PAGE_MASK;
	error = security_mmap_addr(address);
	if (error)
		return error;
	if (unlikely(anon_vma_prepare(vma)))
		return -ENOMEM;

	if (vma->anon_vma)
		anon_vma_lock_write(vma->anon_vma);

	if (address < vma->vm_start) {
		unsigned long size = vma->vm_end - address;
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;

		error = -ENOMEM;
		if (grow <= vma->vm_pgoff) {
			error = acct_stack_growth(vma, size, grow);
			if (!error) {
				/* Growths of other stacks that hold mmap_sem
				 * for reading only meet here. */
				spin_lock(&mm->page_table_lock);
				if (vma->vm_flags & VM_LOCKED)
					mm->locked_vm += grow;
				vm_stat_account(mm, vma->vm_flags, (long)grow);
				anon_vma_interval_tree_pre_update_vma(vma);
				vma->vm_start = address;
				vma->vm_pgoff -= grow;
				anon_vma_interval_tree_post_update_vma(vma);
				vma_gap_update(vma);
				spin_unlock(&mm->page_table_lock);
				perf_event_mmap(vma);
			}
		}
	}
	if (vma->anon_vma)
		anon_vma_unlock_write(vma->anon_vma);
	khugepaged_enter_vma_merge(vma, vma->vm_flags);
	return error;
}

int expand_stack(struct vm_area_struct *vma, unsigned long address)
{
	struct vm_area_struct *prev;

	address &= PAGE_MASK;
	prev = vma->vm_prev;
	/* A stack may not grow into direct contact with another area. */
	if (prev && prev->vm_end == address && !(prev->vm_flags & VM_GROWSDOWN))
		return -ENOMEM;
	return expand_downwards(vma, address);
}

struct vm_area_struct *find_extend_vma(struct mm_struct *mm, unsigned long addr)
{
	struct vm_area_struct *vma;
	unsigned long start;

	addr &= PAGE_MASK;
	vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return nullptr;
	start = vma->vm_start;
	if (expand_stack(vma, addr))
		return nullptr;
	if (vma->vm_flags & VM_LOCKED)
		populate_vma_page_range(vma, addr, start, nullptr);
	return vma;
}

/* ------------------------------------------------------- special mappings */

static void special_mapping_close(struct vm_area_struct *vma) {}

static const char *special_mapping_name(struct vm_area_struct *vma)
{
	return ((const struct vm_special_mapping *)vma->vm_private_data)->name;
}

static int special_mapping_mremap(struct vm_area_struct *new_vma)
{
	const struct vm_special_mapping *sm =
		(const struct vm_special_mapping *)new_vma->vm_private_data;

	if (sm->mremap)
		return sm->mremap(sm, new_vma);
	return 0;
}

static int special_mapping_fault(struct vm_area_struct *vma, struct vm_fault *vmf);

static const struct vm_operations_struct special_mapping_vmops = {
	.close = special_mapping_close,
	.mremap = special_mapping_mremap,
	.fault = special_mapping_fault,
	.name = special_mapping_name,
};

static const struct vm_operations_struct legacy_special_mapping_vmops = {
	.close = special_mapping_close,
	.fault = special_mapping_fault,
};

static int special_mapping_fault(struct vm_area_struct *vma, struct vm_fault *vmf)
{
	unsigned long pgoff;
	struct page **pages;

	if (vma->vm_ops == &legacy_special_mapping_vmops) {
		pages = (struct page **)vma->vm_private_data;
	} else {
		const struct vm_special_mapping *sm =
			(const struct vm_special_mapping *)vma->vm_private_data;

		if (sm->fault)
			return sm->fault(sm, vma, vmf);
		pages = sm->pages;
	}

	for (pgoff = vmf->pgoff; pgoff && *pages; ++pages)
		pgoff--;
	if (*pages) {
		struct page *page = *pages;

		get_page(page);
		vmf->page = page;
		return 0;
	}
	return VMF_SIGBUS;
}

static struct vm_area_struct *__install_special_mapping(struct mm_struct *mm, unsigned long addr,
							unsigned long len, unsigned long vm_flags,
							void *priv,
							const struct vm_operations_struct *ops)
{
	struct vm_area_struct *vma;
	int ret;

	vma = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	if (unlikely(!vma))
		return (struct vm_area_struct *)ERR_PTR(-ENOMEM);

	INIT_LIST_HEAD(&vma->anon_vma_chain);
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags | mm->def_flags | VM_DONTEXPAND | VM_SOFTDIRTY;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = ops;
	vma->vm_private_data = priv;

	ret = insert_vm_struct(mm, vma);
	if (ret) {
		kmem_cache_free(vm_area_cachep, vma);
		return (struct vm_area_struct *)ERR_PTR(ret);
	}
	vm_stat_account(mm, vma->vm_flags, (long)(len >> PAGE_SHIFT));
	perf_event_mmap(vma);
	return vma;
}

bool vma_is_special_mapping(const struct vm_area_struct *vma,
			    const struct vm_special_mapping *sm)
{
	return vma->vm_private_data == sm &&
	       (vma->vm_ops == &special_mapping_vmops ||
		vma->vm_ops == &legacy_special_mapping_vmops);
}

struct vm_area_struct *_install_special_mapping(struct mm_struct *mm, unsigned long addr,
						unsigned long len, unsigned long vm_flags,
						const struct vm_special_mapping *spec)
{
	return __install_special_mapping(mm, addr, len, vm_flags, (void *)spec,
					 &special_mapping_vmops);
}

int install_special_mapping(struct mm_struct *mm, unsigned long addr, unsigned long len,
			    unsigned long vm_flags, struct page **pages)
{
	struct vm_area_struct *vma = __install_special_mapping(mm, addr, len, vm_flags, pages,
							       &legacy_special_mapping_vmops);

	return PTR_ERR_OR_ZERO(vma);
}

/* ------------------------------------------------------- teardown */

void exit_mmap(struct mm_struct *mm)
{
	struct mmu_gather tlb;
	struct vm_area_struct *vma;
	unsigned long nr_accounted = 0;

	mmu_notifier_release(mm);

	if (mm->locked_vm) {
		for (vma = mm->mmap; vma; vma = vma->vm_next)
			if (vma->vm_flags & VM_LOCKED)
				munlock_vma_pages_all(vma);
	}

	arch_exit_mmap(mm);

	vma = mm->mmap;
	if (!vma)
		return;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm, 0, -1);
	unmap_vmas(&tlb, vma, 0, -1);
	free_pgtables(&tlb, vma, FIRST_USER_ADDRESS, USER_PGTABLES_CEILING);
	tlb_finish_mmu(&tlb, 0, -1);

	while (vma) {
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += vma_pages(vma);
		vma = remove_vma(vma);
	}
	vm_unacct_memory((long)nr_accounted);
}

/* ------------------------------------------------------- all locks */

static DEFINE_MUTEX(mm_all_locks_mutex);

#define AS_MM_ALL_LOCKS 2

/* Takes or releases anon_vma->root->rwsem on some paths only: not checked. */
static void vm_lock_anon_vma(struct anon_vma *anon_vma)
	__no_thread_safety_analysis
{
	unsigned long *rb = (unsigned long *)&anon_vma->root->rb_root.rb_node;

	if (!(*rb & 1)) {
		down_write(&anon_vma->root->rwsem);
		/* The pointer is at least 8-aligned: bit 0 is free. */
		__atomic_fetch_or(rb, 1UL, __ATOMIC_SEQ_CST);
	}
}

/* Releases the root only when vm_lock_anon_vma marked it taken. */
static void vm_unlock_anon_vma(struct anon_vma *anon_vma)
	__no_thread_safety_analysis
{
	unsigned long *rb = (unsigned long *)&anon_vma->root->rb_root.rb_node;

	if (*rb & 1) {
		__atomic_fetch_and(rb, ~1UL, __ATOMIC_SEQ_CST);
		up_write(&anon_vma->root->rwsem);
	}
}

/* 0 with every lock of the mm's mappings held; the locks are found at run time. */
int mm_take_all_locks(struct mm_struct *mm)
	__cond_acquires(0, mm_all_locks_mutex) __no_thread_safety_analysis
{
	struct vm_area_struct *vma;
	struct anon_vma_chain *avc;

	mutex_lock(&mm_all_locks_mutex);

	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(current))
			goto out_unlock;
		/* Huge-page file areas: none exists yet. */
		WARN_ON_ONCE(vma->vm_file && (vma->vm_flags & VM_HUGETLB));
	}
	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(current))
			goto out_unlock;
		WARN_ON_ONCE(vma->vm_file && !(vma->vm_flags & VM_HUGETLB));
	}
	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(current))
			goto out_unlock;
		if (vma->anon_vma)
			list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
				vm_lock_anon_vma(avc->anon_vma);
	}
	return 0;

out_unlock:
	mm_drop_all_locks(mm);
	return -EINTR;
}

/* Releases what mm_take_all_locks found. */
void mm_drop_all_locks(struct mm_struct *mm)
	__releases(mm_all_locks_mutex) __no_thread_safety_analysis
{
	struct vm_area_struct *vma;
	struct anon_vma_chain *avc;

	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma->anon_vma)
			list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
				vm_unlock_anon_vma(avc->anon_vma);
	}
	mutex_unlock(&mm_all_locks_mutex);
}

KOVRA_END_DECLS
