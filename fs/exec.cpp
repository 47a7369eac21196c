/* Program execution: the exec entries, the record of an exec in progress,
 * the registered format handlers and the services they call (argument
 * copying, the point of no return, the new program's set-up), and the
 * whole-file reads other loaders use. */
#include <kovra/posix-timers.h>
#include <kovra/kernel.h>
#include <kovra/audit.h>
#include <kovra/binfmts.h>
#include <kovra/capability.h>
#include <kovra/cgroup.h>
#include <kovra/cn_proc.h>
#include <kovra/cred.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/gup.h>
#include <kovra/highmem.h>
#include <kovra/init.h>
#include <kovra/kmod.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mman.h>
#include <kovra/mmu_gather.h>
#include <kovra/module.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/personality.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/ptrace.h>
#include <kovra/rculist.h>

#include <uapi/kovra/ptrace.h>
#include <kovra/resource.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/sched_user.h>
#include <kovra/security.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/task_lock.h>
#include <kovra/uio.h>
#include <kovra/user_namespace.h>
#include <kovra/vmalloc.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/openflags.h>
#include <asm/compat.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <kovra/taskstats.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

static LIST_HEAD(formats);
static DEFINE_RWLOCK(binfmt_lock);

void __register_binfmt(struct kovra_binfmt *fmt, int insert)
{
	if (WARN_ON(!fmt->load_binary))
		return;
	write_lock(&binfmt_lock);
	if (insert)
		list_add(&fmt->lh, &formats);
	else
		list_add_tail(&fmt->lh, &formats);
	write_unlock(&binfmt_lock);
}

void unregister_binfmt(struct kovra_binfmt *fmt)
{
	write_lock(&binfmt_lock);
	list_del(&fmt->lh);
	write_unlock(&binfmt_lock);
}

static inline void put_binfmt(struct kovra_binfmt *fmt)
{
	module_put(fmt->module);
}

/* ------------------------------------------------------------ reading */

ssize_t kernel_read(struct file *file, loff_t offset, char *addr, unsigned long count)
{
	mm_segment_t old_fs = get_fs();
	loff_t pos = offset;
	ssize_t result;

	if (!(file->f_mode & FMODE_READ))
		return -EBADF;
	set_fs(KERNEL_DS);
	if (file->f_op->read) {
		result = file->f_op->read(file, (char __user *)addr, count, &pos);
	} else if (file->f_op->read_iter) {
		struct kvec kv = { addr, count };
		struct iov_iter iter;
		struct kiocb kiocb;

		iov_iter_kvec(&iter, ITER_KVEC | READ, &kv, 1, count);
		init_sync_kiocb(&kiocb, file);
		kiocb.ki_pos = pos;
		result = file->f_op->read_iter(&kiocb, &iter);
	} else {
		result = -EINVAL;
	}
	set_fs(old_fs);
	return result;
}

long read_code(struct file *file, unsigned long addr, loff_t pos, size_t len)
{
	mm_segment_t old_fs = get_fs();
	ssize_t res;

	/* The user page is written through the file's own read: a kernel
	 * bounce would double the copy. */
	if (file->f_op->read) {
		res = file->f_op->read(file, (char __user *)addr, len, &pos);
	} else {
		struct iovec iov = { (void __user *)addr, len };
		struct iov_iter iter;
		struct kiocb kiocb;

		set_fs(USER_DS);
		iov_iter_init(&iter, READ, &iov, 1, len);
		init_sync_kiocb(&kiocb, file);
		kiocb.ki_pos = pos;
		res = file->f_op->read_iter ? file->f_op->read_iter(&kiocb, &iter) : -EINVAL;
		set_fs(old_fs);
	}
	return res;
}

int kernel_read_file(struct file *file, void **buf, loff_t *size, loff_t max_size,
		     enum kernel_read_file_id id)
{
	loff_t i_size, pos;
	ssize_t bytes = 0;
	int ret;

	if (!S_ISREG(file_inode(file)->i_mode) || max_size < 0)
		return -EINVAL;
	ret = security_kernel_read_file(file, id);
	if (ret)
		return ret;
	ret = deny_write_access(file);
	if (ret)
		return ret;

	i_size = i_size_read(file_inode(file));
	if (max_size > 0 && i_size > max_size) {
		ret = -EFBIG;
		goto out;
	}
	if (i_size <= 0) {
		ret = -EINVAL;
		goto out;
	}
	if (id != READING_FIRMWARE_PREALLOC_BUFFER)
		*buf = vmalloc((unsigned long)i_size);
	if (!*buf) {
		ret = -ENOMEM;
		goto out;
	}

	pos = 0;
	while (pos < i_size) {
		bytes = kernel_read(file, pos, (char *)*buf + pos, (unsigned long)(i_size - pos));
		if (bytes < 0) {
			ret = (int)bytes;
			goto out_free;
		}
		if (bytes == 0)
			break;
		pos += bytes;
	}
	if (pos != i_size) {
		ret = -EIO;
		goto out_free;
	}

	ret = security_kernel_post_read_file(file, (char *)*buf, i_size, id);
	if (!ret)
		*size = pos;

out_free:
	if (ret < 0 && id != READING_FIRMWARE_PREALLOC_BUFFER) {
		vfree(*buf);
		*buf = nullptr;
	}
out:
	allow_write_access(file);
	return ret;
}

int kernel_read_file_from_path(const char *path, void **buf, loff_t *size, loff_t max_size,
			       enum kernel_read_file_id id)
{
	struct file *file;
	int ret;

	if (!path || !*path)
		return -EINVAL;
	file = filp_open(path, O_RDONLY, 0);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	ret = kernel_read_file(file, buf, size, max_size, id);
	fput(file);
	return ret;
}

int kernel_read_file_from_fd(int fd, void **buf, loff_t *size, loff_t max_size,
			     enum kernel_read_file_id id)
{
	struct file *file = fget((unsigned int)fd);
	int ret;

	if (!file)
		return -EBADF;
	ret = kernel_read_file(file, buf, size, max_size, id);
	fput(file);
	return ret;
}

/* ------------------------------------------------------------ names */

void __set_task_comm(struct task_struct *tsk, const char *buf, bool exec)
{
	task_lock(tsk);
	strlcpy(tsk->comm, buf, sizeof(tsk->comm));
	task_unlock(tsk);
}

char *get_task_comm(char *buf, struct task_struct *tsk)
{
	task_lock(tsk);
	memcpy(buf, tsk->comm, TASK_COMM_LEN);
	task_unlock(tsk);
	return buf;
}

/* ------------------------------------------------------------ opening */

static struct file *do_open_execat(int fd, struct filename *name, int flags)
{
	struct open_flags open_exec_flags = {
		.open_flag = O_LARGEFILE | O_RDONLY,
		.mode = 0,
		.acc_mode = PERM_EXEC | PERM_OPEN,
		.intent = LK_OPEN,
		.lookup_flags = LK_FOLLOW,
	};
	struct file *file;
	int err;

	if ((flags & ~(AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH)) != 0)
		return (struct file *)ERR_PTR(-EINVAL);
	if (flags & AT_SYMLINK_NOFOLLOW)
		open_exec_flags.lookup_flags &= ~LK_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		open_exec_flags.lookup_flags |= LK_EMPTY;

	file = do_filp_open(fd, name, &open_exec_flags);
	if (IS_ERR(file))
		return file;

	err = -EACCES;
	if (!S_ISREG(file_inode(file)->i_mode))
		goto exit;
	if (path_noexec(&file->f_path))
		goto exit;
	err = deny_write_access(file);
	if (err)
		goto exit;
	return file;

exit:
	fput(file);
	return (struct file *)ERR_PTR(err);
}

struct file *open_exec(const char *name)
{
	struct filename *filename = getname_kernel(name);
	struct file *f = (struct file *)ERR_CAST(filename);

	if (!IS_ERR(filename)) {
		f = do_open_execat(AT_FDCWD, filename, 0);
		putname(filename);
	}
	return f;
}

/* ------------------------------------------------------------ the new stack */

/* The argument pages count against the caller's memory until the point of
 * no return hands them to the new program. */
static void acct_arg_size(struct kovra_binprm *bprm, unsigned long pages)
{
	struct mm_struct *mm = current->mm;
	long diff = (long)(pages - bprm->vma_pages);

	if (!mm || !diff)
		return;
	bprm->vma_pages = pages;
	add_mm_counter(mm, MM_ANONPAGES, diff);
}

static struct page *get_arg_page(struct kovra_binprm *bprm, unsigned long pos, int write)
{
	struct page *page;
	long ret;
	unsigned int gup_flags = GUP_FORCE | GUP_GET;

	if (write) {
		gup_flags |= GUP_WRITE;
		if (pos < bprm->vma->vm_start && expand_stack(bprm->vma, pos) < 0)
			return nullptr;
	}
	ret = get_user_pages_remote(current, bprm->mm, pos, 1, gup_flags, &page, nullptr);
	if (ret <= 0)
		return nullptr;

	if (write) {
		unsigned long size = bprm->vma->vm_end - bprm->vma->vm_start;

		acct_arg_size(bprm, size / PAGE_SIZE);
		/* Beyond the area that is always allowed, the strings may take a
		 * quarter of the stack limit. */
		if (size > ARG_MAX && size > rlimit(RLIMIT_STACK) / 4) {
			put_page(page);
			return nullptr;
		}
	}
	return page;
}

static void put_arg_page(struct page *page)
{
	put_page(page);
}

static int __bprm_mm_init(struct kovra_binprm *bprm)
{
	struct mm_struct *mm = bprm->mm;
	struct vm_area_struct *vma;
	int err;

	bprm->vma = vma = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	if (!vma)
		return -ENOMEM;
	if (down_write_killable(&mm->mmap_sem)) {
		err = -EINTR;
		goto err_free;
	}
	vma->vm_mm = mm;
	/* One page below the top of the largest space: the strings are
	 * copied here first, and the loader places the stack's top here so
	 * that the area never has to move. */
	vma->vm_end = TASK_SIZE_MAX;
	vma->vm_start = vma->vm_end - PAGE_SIZE;
	vma->vm_flags = VM_SOFTDIRTY | VM_STACK_FLAGS | VM_STACK_INCOMPLETE_SETUP;
	if (current->personality & READ_IMPLIES_EXEC)
		vma->vm_flags |= VM_EXEC;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	INIT_LIST_HEAD(&vma->anon_vma_chain);

	err = insert_vm_struct(mm, vma);
	if (err)
		goto err;
	mm->stack_vm = mm->total_vm = 1;
	mm->bd_addr = (void __user *)~0UL;
	up_write(&mm->mmap_sem);
	bprm->p = vma->vm_end - sizeof(void *);
	return 0;
err:
	up_write(&mm->mmap_sem);
err_free:
	bprm->vma = nullptr;
	kmem_cache_free(vm_area_cachep, vma);
	return err;
}

static int bprm_mm_init(struct kovra_binprm *bprm)
{
	struct mm_struct *mm;
	int err;

	bprm->mm = mm = mm_alloc();
	if (!mm)
		return -ENOMEM;
	err = __bprm_mm_init(bprm);
	if (err) {
		bprm->mm = nullptr;
		mmput(mm);
	}
	return err;
}

/* A vector of string pointers: native, or of 32-bit pointers for the
 * compatibility entries. */
struct user_arg_ptr {
	bool is_compat;
	union {
		const char __user *const __user *native;
		const compat_uptr_t __user *compat;
	} ptr;
};

static struct user_arg_ptr native_arg(const char __user *const __user *v)
{
	struct user_arg_ptr a;

	a.is_compat = false;
	a.ptr.native = v;
	return a;
}

static struct user_arg_ptr compat_arg(const compat_uptr_t __user *v)
{
	struct user_arg_ptr a;

	a.is_compat = true;
	a.ptr.compat = v;
	return a;
}

static bool arg_null(struct user_arg_ptr argv)
{
	return argv.is_compat ? !argv.ptr.compat : !argv.ptr.native;
}

/* Entry nr of the vector, or an error pointer when it cannot be read. */
static const char __user *get_user_arg_ptr(struct user_arg_ptr argv, int nr)
{
	if (argv.is_compat) {
		compat_uptr_t p;

		if (copy_from_user(&p, argv.ptr.compat + nr, sizeof(p)))
			return (const char __user *)ERR_PTR(-EFAULT);
		return (const char __user *)compat_ptr(p);
	}
	{
		const char __user *p;

		if (copy_from_user(&p, argv.ptr.native + nr, sizeof(p)))
			return (const char __user *)ERR_PTR(-EFAULT);
		return p;
	}
}

/* The number of strings in a user vector (0 for none). */
static int count(struct user_arg_ptr argv, int max)
{
	int i = 0;

	if (arg_null(argv))
		return 0;
	for (;;) {
		const char __user *p = get_user_arg_ptr(argv, i);

		if (!p)
			break;
		if (IS_ERR((const void *)p))
			return -EFAULT;
		if (i >= max)
			return -E2BIG;
		++i;
		if (fatal_signal_pending(current))
			return -ERESTARTNOHAND;
		cond_resched();
	}
	return i;
}

static int copy_strings(int argc, struct user_arg_ptr argv, struct kovra_binprm *bprm)
{
	struct page *kmapped_page = nullptr;
	char *kaddr = nullptr;
	unsigned long kpos = 0;
	int ret;

	while (argc-- > 0) {
		const char __user *str;
		long len;
		unsigned long pos;

		ret = -EFAULT;
		str = get_user_arg_ptr(argv, argc);
		if (IS_ERR((const void *)str))
			goto out;
		len = strnlen_user(str, MAX_ARG_STRLEN);
		if (!len)
			goto out;
		ret = -E2BIG;
		if (len > (long)MAX_ARG_STRLEN)
			goto out;

		/* Copied backwards, a page piece at a time. */
		pos = bprm->p;
		str += len;
		bprm->p -= len;

		while (len > 0) {
			int offset, bytes_to_copy;

			if (fatal_signal_pending(current)) {
				ret = -ERESTARTNOHAND;
				goto out;
			}
			cond_resched();

			offset = (int)(pos % PAGE_SIZE);
			if (offset == 0)
				offset = PAGE_SIZE;
			bytes_to_copy = offset;
			if (bytes_to_copy > len)
				bytes_to_copy = (int)len;
			offset -= bytes_to_copy;
			pos -= bytes_to_copy;
			str -= bytes_to_copy;
			len -= bytes_to_copy;

			if (!kmapped_page || kpos != (pos & PAGE_MASK)) {
				struct page *page = get_arg_page(bprm, pos, 1);

				if (!page) {
					ret = -E2BIG;
					goto out;
				}
				if (kmapped_page) {
					kunmap(kmapped_page);
					put_arg_page(kmapped_page);
				}
				kmapped_page = page;
				kaddr = (char *)kmap(kmapped_page);
				kpos = pos & PAGE_MASK;
			}
			if (copy_from_user(kaddr + offset, str, (unsigned long)bytes_to_copy)) {
				ret = -EFAULT;
				goto out;
			}
		}
	}
	ret = 0;
out:
	if (kmapped_page) {
		kunmap(kmapped_page);
		put_arg_page(kmapped_page);
	}
	return ret;
}

int copy_strings_kernel(int argc, const char *const *__argv, struct kovra_binprm *bprm)
{
	mm_segment_t oldfs = get_fs();
	int r;

	set_fs(KERNEL_DS);
	r = copy_strings(argc, native_arg((const char __user *const __user *)__argv), bprm);
	set_fs(oldfs);
	return r;
}

int remove_arg_zero(struct kovra_binprm *bprm)
{
	unsigned long offset;
	char *kaddr;
	struct page *page;

	if (!bprm->argc)
		return 0;
	do {
		offset = bprm->p & ~PAGE_MASK;
		page = get_arg_page(bprm, bprm->p, 0);
		if (!page)
			return -EFAULT;
		kaddr = (char *)kmap(page);
		for (; offset < PAGE_SIZE && kaddr[offset]; offset++, bprm->p++)
			;
		kunmap(page);
		put_arg_page(page);
	} while (offset == PAGE_SIZE);
	bprm->p++;
	bprm->argc--;
	return 0;
}

int bprm_change_interp(const char *interp, struct kovra_binprm *bprm)
{
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	bprm->interp = kstrdup(interp, GFP_KERNEL);
	if (!bprm->interp)
		return -ENOMEM;
	return 0;
}

/* Moves the argument area down by shift with its page tables: the pages
 * themselves stay, so their reverse-map offsets do not change. */
static int shift_arg_pages(struct vm_area_struct *vma, unsigned long shift)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long old_start = vma->vm_start;
	unsigned long old_end = vma->vm_end;
	unsigned long length = old_end - old_start;
	unsigned long new_start = old_start - shift;
	unsigned long new_end = old_end - shift;
	struct mmu_gather tlb;

	BUG_ON(new_start > new_end);
	/* Nothing may lie between the new place and the area itself. */
	if (vma != find_vma(mm, new_start))
		return -EFAULT;
	if (vma_adjust(vma, new_start, old_end, vma->vm_pgoff, nullptr))
		return -ENOMEM;
	if (length != move_page_tables(vma, old_start, vma, new_start, length, false))
		return -ENOMEM;

	lru_add_drain();
	tlb_gather_mmu(&tlb, mm, old_start, old_end);
	if (new_end > old_start) {
		/* Overlapping: only the part above the new end is vacated. */
		free_pgd_range(&tlb, new_end, old_end, new_end,
			       vma->vm_next ? vma->vm_next->vm_start : USER_PGTABLES_CEILING);
	} else {
		free_pgd_range(&tlb, old_start, old_end, new_end,
			       vma->vm_next ? vma->vm_next->vm_start : USER_PGTABLES_CEILING);
	}
	tlb_finish_mmu(&tlb, old_start, old_end);

	vma_adjust(vma, new_start, new_end, vma->vm_pgoff, nullptr);
	return 0;
}

int setup_arg_pages(struct kovra_binprm *bprm, unsigned long stack_top, int executable_stack)
{
	unsigned long ret, stack_shift;
	struct mm_struct *mm = current->mm;
	struct vm_area_struct *vma = bprm->vma;
	struct vm_area_struct *prev = nullptr;
	unsigned long vm_flags, stack_base, stack_size, stack_expand, rlim_stack;

	stack_top = arch_align_stack(stack_top);
	stack_top = PAGE_ALIGN(stack_top);
	if (unlikely(stack_top < mmap_min_addr) ||
	    unlikely(vma->vm_end - vma->vm_start >= stack_top - mmap_min_addr))
		return -ENOMEM;

	stack_shift = vma->vm_end - stack_top;
	bprm->p -= stack_shift;
	mm->arg_start = bprm->p;
	if (bprm->loader)
		bprm->loader -= stack_shift;
	bprm->exec -= stack_shift;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;

	/* A program that says nothing about its stack runs code from it when
	 * its readable memory is executable (nested-function trampolines). */
	vm_flags = VM_STACK_FLAGS;
	if (unlikely(executable_stack == EXSTACK_ENABLE_X))
		vm_flags |= VM_EXEC;
	else if (executable_stack == EXSTACK_DEFAULT &&
		 (current->personality & READ_IMPLIES_EXEC))
		vm_flags |= VM_EXEC;
	vm_flags |= mm->def_flags;
	vm_flags |= VM_STACK_INCOMPLETE_SETUP;

	ret = (unsigned long)mprotect_fixup(vma, &prev, vma->vm_start, vma->vm_end, vm_flags);
	if (ret)
		goto out_unlock;
	BUG_ON(prev != vma);

	if (stack_shift) {
		ret = (unsigned long)shift_arg_pages(vma, stack_shift);
		if (ret)
			goto out_unlock;
	}
	vma->vm_flags &= ~VM_STACK_INCOMPLETE_SETUP;

	stack_expand = 131072UL;
	stack_size = vma->vm_end - vma->vm_start;
	rlim_stack = rlimit(RLIMIT_STACK) & PAGE_MASK;
	if (stack_size + stack_expand > rlim_stack)
		stack_base = vma->vm_end - rlim_stack;
	else
		stack_base = vma->vm_start - stack_expand;
	mm->start_stack = bprm->p;
	ret = (unsigned long)expand_stack(vma, stack_base);
	if (ret)
		ret = (unsigned long)-EFAULT;

out_unlock:
	up_write(&mm->mmap_sem);
	return (int)ret;
}

/* ------------------------------------------------------------ point of no return */

/* Takes or releases old_mm->mmap_sem on some paths only: not checked. */
static int exec_mmap(struct mm_struct *mm)
	__no_thread_safety_analysis
{
	struct task_struct *tsk = current;
	struct mm_struct *old_mm, *active_mm;

	old_mm = current->mm;
	mm_release(tsk, old_mm);

	if (old_mm) {
		sync_mm_rss(old_mm);
		down_read(&old_mm->mmap_sem);
		if (unlikely(old_mm->core_state)) {
			up_read(&old_mm->mmap_sem);
			return -EINTR;
		}
	}
	task_lock(tsk);
	active_mm = tsk->active_mm;
	tsk->mm = mm;
	tsk->active_mm = mm;
	local_irq_disable();
	switch_mm_irqs_off(active_mm, mm, tsk);
	local_irq_enable();
	tsk->vmacache_seqnum = 0;
	memset(tsk->vmacache, 0, sizeof(tsk->vmacache));
	task_unlock(tsk);
	if (old_mm) {
		unsigned long hiwater;

		up_read(&old_mm->mmap_sem);
		hiwater = get_mm_rss(old_mm);
		if (old_mm->hiwater_rss > hiwater)
			hiwater = old_mm->hiwater_rss;
		if (tsk->signal->maxrss < hiwater)
			tsk->signal->maxrss = hiwater;
		mm_update_next_owner(old_mm);
		mmput(old_mm);
		return 0;
	}
	mmdrop(active_mm);
	return 0;
}

/* The other threads die; a non-leader takes over the leader's identity. */
static int de_thread(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	struct sighand_struct *oldsighand = tsk->sighand;
	spinlock_t *lock = &oldsighand->siglock;

	if (thread_group_empty(tsk))
		goto no_thread_group;

	/* Kill every other thread and wait until they are gone. */
	spin_lock_irq(lock);
	if (signal_group_exit(sig)) {
		/* Another exec or a group exit got here first. */
		spin_unlock_irq(lock);
		return -EAGAIN;
	}
	sig->group_exit_task = tsk;
	task_siglock_is(tsk, lock);
	sig->notify_count = zap_other_threads(tsk);
	/* The old leader stays as a zombie: it is waited for below. */
	if (!thread_group_leader(tsk))
		sig->notify_count--;
	while (sig->notify_count) {
		__set_current_state(TASK_KILLABLE);
		spin_unlock_irq(lock);
		schedule();
		if (unlikely(__fatal_signal_pending(tsk)))
			goto killed;
		spin_lock_irq(lock);
	}
	spin_unlock_irq(lock);

	/* A non-leader becomes the leader: it takes the old leader's pid,
	 * its place among its parent's children and its start time, so that
	 * the process looks unchanged from outside. */
	if (!thread_group_leader(tsk)) {
		struct task_struct *leader = tsk->group_leader;

		for (;;) {
			cgroup_threadgroup_change_begin(tsk);
			write_lock_irq(&tasklist_lock);
			/* The leader's exit wakes us when it is a zombie. */
			sig->notify_count = -1;
			if (likely(leader->exit_state))
				break;
			__set_current_state(TASK_KILLABLE);
			write_unlock_irq(&tasklist_lock);
			cgroup_threadgroup_change_end(tsk);
			schedule();
			if (unlikely(__fatal_signal_pending(tsk)))
				goto killed;
		}

		tsk->start_time = leader->start_time;
		tsk->real_start_time = leader->real_start_time;

		BUG_ON(!same_thread_group(leader, tsk));
		BUG_ON(has_group_leader_pid(tsk));
		tsk->pid = leader->pid;
		change_pid(tsk, PIDTYPE_PID, leader->pids[PIDTYPE_PID].pid);
		transfer_pid(leader, tsk, PIDTYPE_PGID);
		transfer_pid(leader, tsk, PIDTYPE_SID);

		list_replace_rcu(&leader->tasks, &tsk->tasks);
		list_replace_init(&leader->sibling, &tsk->sibling);

		tsk->group_leader = tsk;
		leader->group_leader = tsk;

		tsk->exit_signal = SIGCHLD;
		leader->exit_signal = -1;

		BUG_ON(leader->exit_state != EXIT_ZOMBIE);
		leader->exit_state = EXIT_DEAD;

		/* A tracer waiting for the old leader learns it is gone. */
		if (unlikely(leader->ptrace))
			__wake_up_parent(leader, leader->parent);
		write_unlock_irq(&tasklist_lock);
		cgroup_threadgroup_change_end(tsk);

		release_task(leader);
	}

	sig->group_exit_task = nullptr;
	sig->notify_count = 0;

no_thread_group:
	tsk->exit_signal = SIGCHLD;
	/* The old program's POSIX timers and their queued signals go. */
	exit_itimers(tsk->signal);
	flush_itimer_signals();

	/* Handlers shared with another process would be reset under it at
	 * the exec: this program gets a private copy. */
	if (oldsighand->count.read_acquire() != 1) {
		struct sighand_struct *newsighand;

		newsighand = (struct sighand_struct *)kmem_cache_alloc(sighand_cachep, GFP_KERNEL);
		if (!newsighand)
			return -ENOMEM;
		newsighand->count.set_relaxed(1);
		memcpy(newsighand->action, oldsighand->action, sizeof(newsighand->action));

		write_lock_irq(&tasklist_lock);
		spin_lock(&oldsighand->siglock);
		__atomic_store_n(&tsk->sighand, newsighand, __ATOMIC_RELEASE);
		spin_unlock(&oldsighand->siglock);
		write_unlock_irq(&tasklist_lock);

		__cleanup_sighand(oldsighand);
	}

	BUG_ON(!thread_group_leader(tsk));
	return 0;

killed:
	/* Exiting threads look at these under the task list lock. */
	read_lock(&tasklist_lock);
	sig->group_exit_task = nullptr;
	sig->notify_count = 0;
	read_unlock(&tasklist_lock);
	return -EAGAIN;
}

int flush_old_exec(struct kovra_binprm *bprm)
{
	int retval;

	retval = de_thread(current);
	if (retval)
		goto out;

	set_mm_exe_file(bprm->mm, bprm->file);
	acct_arg_size(bprm, 0);
	retval = exec_mmap(bprm->mm);
	if (retval)
		goto out;

	/* From here a failure kills the task. */
	bprm->mm = nullptr;

	set_fs(USER_DS);
	current->flags &= ~(PF_RANDOMIZE | PF_FORKNOEXEC | PF_KTHREAD | PF_NOFREEZE |
			    PF_NO_SETAFFINITY);
	flush_thread();
	current->personality &= ~bprm->per_clear;
	/* Before the dumpability changes in setup_new_exec: no descriptor the
	 * old program meant to keep private outlives the exec. */
	do_close_on_exec(current->files);
	return 0;
out:
	return retval;
}

void would_dump(struct kovra_binprm *bprm, struct file *file)
{
	struct inode *inode = file_inode(file);

	if (inode_permission(inode, PERM_READ) < 0) {
		struct user_namespace *old, *user_ns;

		bprm->interp_flags |= BINPRM_FLAGS_ENFORCE_NONDUMP;
		user_ns = old = bprm->mm->user_ns;
		while (user_ns != &init_user_ns && !privileged_wrt_inode_uidgid(user_ns, inode))
			user_ns = user_ns->parent;
		if (old != user_ns) {
			bprm->mm->user_ns = get_user_ns(user_ns);
			put_user_ns(old);
		}
	}
}

void setup_new_exec(struct kovra_binprm *bprm)
{
	arch_pick_mmap_layout(current->mm);
	current->sas_ss_sp = current->sas_ss_size = 0;

	if (uid_eq(current_euid(), current_uid()) && gid_eq(current_egid(), current_gid()))
		set_dumpable(current->mm, SUID_DUMP_USER);
	else
		set_dumpable(current->mm, suid_dumpable);
	{
		const char *base = strrchr(bprm->filename, '/');

		__set_task_comm(current, base ? base + 1 : bprm->filename, true);
	}

	current->mm->task_size = task_size_of(current);

	if (!uid_eq(bprm->cred->uid, current_euid()) || !gid_eq(bprm->cred->gid, current_egid()))
		current->pdeath_signal = 0;
	else if (bprm->interp_flags & BINPRM_FLAGS_ENFORCE_NONDUMP)
		set_dumpable(current->mm, suid_dumpable);

	/* A signal aimed at the old program is now recognisably stale. */
	current->self_exec_id++;
	flush_signal_handlers(current, 0);
}

/* Releases the mutex prepare_bprm_creds took when it succeeded: not checked. */
void install_exec_creds(struct kovra_binprm *bprm)
	__no_thread_safety_analysis
{
	security_bprm_committing_creds(bprm);
	commit_creds(bprm->cred);
	bprm->cred = nullptr;
	security_bprm_committed_creds(bprm);
	mutex_unlock(&current->signal->cred_guard_mutex);
}

void set_binfmt(struct kovra_binfmt *new_)
{
	struct mm_struct *mm = current->mm;

	if (mm->binfmt)
		module_put(mm->binfmt->module);
	mm->binfmt = new_;
	if (new_)
		__module_get(new_->module);
}

/* ------------------------------------------------------------ the exec */

/* Holds cred_guard_mutex afterwards only when it succeeded: bprm->cred records
 * it, and free_bprm or install_exec_creds release it; not checked. */
static int prepare_bprm_creds(struct kovra_binprm *bprm)
	__no_thread_safety_analysis
{
	if (mutex_lock_interruptible(&current->signal->cred_guard_mutex))
		return -ERESTARTNOINTR;
	bprm->cred = prepare_exec_creds();
	if (likely(bprm->cred))
		return 0;
	mutex_unlock(&current->signal->cred_guard_mutex);
	return -ENOMEM;
}

/* Releases cred_guard_mutex when bprm->cred says prepare_bprm_creds took it. */
static void free_bprm(struct kovra_binprm *bprm)
	__no_thread_safety_analysis
{
	if (bprm->cred) {
		mutex_unlock(&current->signal->cred_guard_mutex);
		abort_creds(bprm->cred);
	}
	if (bprm->file) {
		allow_write_access(bprm->file);
		fput(bprm->file);
	}
	if (bprm->interp != bprm->filename)
		kfree(bprm->interp);
	kfree(bprm);
}

static void check_unsafe_exec(struct kovra_binprm *bprm)
{
	struct task_struct *p = current, *t;
	unsigned n_fs;

	if (p->ptrace)
		bprm->unsafe |= ptracer_capable(p, current_user_ns()) ? LSM_UNSAFE_PTRACE_CAP
								       : LSM_UNSAFE_PTRACE;
	if (task_no_new_privs(current))
		bprm->unsafe |= LSM_UNSAFE_NO_NEW_PRIVS;

	t = p;
	n_fs = 1;
	spin_lock(&p->fs->lock);
	rcu_read_lock();
	while ((t = next_thread(t)) != p) {
		if (t->fs == p->fs)
			n_fs++;
	}
	rcu_read_unlock();
	if ((unsigned)p->fs->users > n_fs)
		bprm->unsafe |= LSM_UNSAFE_SHARE;
	else
		p->fs->in_exec = 1;
	spin_unlock(&p->fs->lock);
}

static void bprm_fill_uid(struct kovra_binprm *bprm)
{
	struct inode *inode;
	unsigned int mode;
	kuid_t uid;
	kgid_t gid;

	bprm->cred->euid = current_euid();
	bprm->cred->egid = current_egid();

	if (!mnt_may_suid(bprm->file->f_path.mnt) || task_no_new_privs(current))
		return;

	inode = file_inode(bprm->file);
	mode = READ_ONCE(inode->i_mode);
	if (!(mode & (S_ISUID | S_ISGID)))
		return;

	inode_lock(inode);
	mode = inode->i_mode;
	uid = inode->i_uid;
	gid = inode->i_gid;
	inode_unlock(inode);

	if (!kuid_has_mapping(bprm->cred->user_ns, uid) ||
	    !kgid_has_mapping(bprm->cred->user_ns, gid))
		return;

	if (mode & S_ISUID) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->euid = uid;
	}
	if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) {
		bprm->per_clear |= PER_CLEAR_ON_SETID;
		bprm->cred->egid = gid;
	}
}

int prepare_binprm(struct kovra_binprm *bprm)
{
	int retval;

	bprm_fill_uid(bprm);
	retval = security_bprm_set_creds(bprm);
	if (retval)
		return retval;
	bprm->cred_prepared = 1;

	memset(bprm->buf, 0, BINPRM_BUF_SIZE);
	return (int)kernel_read(bprm->file, 0, bprm->buf, BINPRM_BUF_SIZE);
}

static inline bool printable(unsigned char c)
{
	return (c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n';
}

int search_binary_handler(struct kovra_binprm *bprm)
{
	bool need_retry = true;
	struct kovra_binfmt *fmt;
	int retval;

	if (bprm->recursion_depth > BINPRM_MAX_RECURSION)
		return -ELOOP;
	retval = security_bprm_check(bprm);
	if (retval)
		return retval;

	retval = -ENOENT;
retry:
	read_lock(&binfmt_lock);
	list_for_each_entry(fmt, &formats, lh) {
		if (!try_module_get(fmt->module))
			continue;
		read_unlock(&binfmt_lock);
		bprm->recursion_depth++;
		retval = fmt->load_binary(bprm);
		read_lock(&binfmt_lock);
		put_binfmt(fmt);
		bprm->recursion_depth--;
		if (retval < 0 && !bprm->mm) {
			/* Failed after the point of no return. */
			read_unlock(&binfmt_lock);
			force_sigsegv(SIGSEGV, current);
			return retval;
		}
		if (retval != -ENOEXEC || !bprm->file) {
			read_unlock(&binfmt_lock);
			return retval;
		}
	}
	read_unlock(&binfmt_lock);

	if (need_retry) {
		if (printable((unsigned char)bprm->buf[0]) && printable((unsigned char)bprm->buf[1]) &&
		    printable((unsigned char)bprm->buf[2]) && printable((unsigned char)bprm->buf[3]))
			return retval;
		if (request_module("binfmt-%04x", *(unsigned short *)(&bprm->buf[2])) < 0)
			return retval;
		need_retry = false;
		goto retry;
	}
	return retval;
}

static int exec_binprm(struct kovra_binprm *bprm)
{
	int old_vpid;
	int ret;

	/* The tracer learns the id the caller had, as its namespace sees
	 * it: a thread that execs takes over the leader's. */
	rcu_read_lock();
	old_vpid = task_pid_nr_ns(current, task_active_pid_ns(rcu_dereference(current->parent)));
	rcu_read_unlock();

	ret = search_binary_handler(bprm);
	if (ret >= 0) {
		if (!audit_dummy_context())
			__audit_bprm(bprm);
		ptrace_event(PTRACE_EVENT_EXEC, (unsigned long)old_vpid);
		proc_exec_connector(current);
	}
	return ret;
}

static int do_execveat_common(int fd, struct filename *filename, struct user_arg_ptr argv,
			      struct user_arg_ptr envp, int flags)
{
	char *pathbuf = nullptr;
	struct kovra_binprm *bprm;
	struct file *file;
	struct files_struct *displaced;
	int retval;

	if (IS_ERR(filename))
		return (int)PTR_ERR(filename);

	/* A set-user-id call that found the user at its process limit marks
	 * the task: the program it starts is refused while that holds. */
	if ((current->flags & PF_NPROC_EXCEEDED) &&
	    (unsigned long)current_cred()->user->processes.read_relaxed() >
		    rlimit(RLIMIT_NPROC)) {
		retval = -EAGAIN;
		goto out_ret;
	}
	current->flags &= ~PF_NPROC_EXCEEDED;

	retval = unshare_files(&displaced);
	if (retval)
		goto out_ret;

	retval = -ENOMEM;
	bprm = (struct kovra_binprm *)kzalloc(sizeof(*bprm), GFP_KERNEL);
	if (!bprm)
		goto out_files;

	retval = prepare_bprm_creds(bprm);
	if (retval)
		goto out_free;

	check_unsafe_exec(bprm);
	current->in_execve = 1;

	file = do_open_execat(fd, filename, flags);
	retval = (int)PTR_ERR(file);
	if (IS_ERR(file))
		goto out_unmark;

	sched_exec();

	bprm->file = file;
	if (fd == AT_FDCWD || filename->name[0] == '/') {
		bprm->filename = filename->name;
	} else {
		if (filename->name[0] == '\0')
			pathbuf = kasprintf(GFP_TEMPORARY, "/dev/fd/%d", fd);
		else
			pathbuf = kasprintf(GFP_TEMPORARY, "/dev/fd/%d/%s", fd, filename->name);
		if (!pathbuf) {
			retval = -ENOMEM;
			goto out_unmark;
		}
		/* The interpreter of a script named through a close-on-exec
		 * descriptor could not open it by this name. */
		if (get_close_on_exec(fd))
			bprm->interp_flags |= BINPRM_FLAGS_PATH_INACCESSIBLE;
		bprm->filename = pathbuf;
	}
	bprm->interp = bprm->filename;

	retval = bprm_mm_init(bprm);
	if (retval)
		goto out_unmark;

	bprm->argc = count(argv, MAX_ARG_STRINGS);
	if ((retval = bprm->argc) < 0)
		goto out;
	bprm->envc = count(envp, MAX_ARG_STRINGS);
	if ((retval = bprm->envc) < 0)
		goto out;

	retval = prepare_binprm(bprm);
	if (retval < 0)
		goto out;

	retval = copy_strings_kernel(1, &bprm->filename, bprm);
	if (retval < 0)
		goto out;
	bprm->exec = bprm->p;
	retval = copy_strings(bprm->envc, envp, bprm);
	if (retval < 0)
		goto out;
	retval = copy_strings(bprm->argc, argv, bprm);
	if (retval < 0)
		goto out;

	would_dump(bprm, bprm->file);

	retval = exec_binprm(bprm);
	if (retval < 0)
		goto out;

	/* Done. */
	current->fs->in_exec = 0;
	current->in_execve = 0;
	acct_update_integrals(current);
	/* The new program starts its NUMA statistics afresh. */
	task_numa_free(current);
	free_bprm(bprm);
	kfree(pathbuf);
	putname(filename);
	if (displaced)
		put_files_struct(displaced);
	return retval;

out:
	if (bprm->mm) {
		acct_arg_size(bprm, 0);
		mmput(bprm->mm);
	}

out_unmark:
	current->fs->in_exec = 0;
	current->in_execve = 0;

out_free:
	free_bprm(bprm);
	kfree(pathbuf);

out_files:
	if (displaced)
		reset_files_struct(displaced);
out_ret:
	putname(filename);
	return retval;
}

int do_execve(struct filename *filename, const char __user *const __user *argv,
	      const char __user *const __user *envp)
{
	return do_execveat_common(AT_FDCWD, filename, native_arg(argv), native_arg(envp), 0);
}

int do_execveat(int fd, struct filename *filename, const char __user *const __user *argv,
		const char __user *const __user *envp, int flags)
{
	return do_execveat_common(fd, filename, native_arg(argv), native_arg(envp), flags);
}

static int compat_do_execveat(int fd, struct filename *filename,
			      const compat_uptr_t __user *argv,
			      const compat_uptr_t __user *envp, int flags)
{
	return do_execveat_common(fd, filename, compat_arg(argv), compat_arg(envp), flags);
}

long sys_execve(const char __user *filename, const char __user *const __user *argv,
		const char __user *const __user *envp)
{
	return do_execve(getname(filename), argv, envp);
}

long sys_execveat(int fd, const char __user *filename, const char __user *const __user *argv,
		  const char __user *const __user *envp, int flags)
{
	int lookup_flags = (flags & AT_EMPTY_PATH) ? LK_EMPTY : 0;

	return do_execveat(fd, getname_flags(filename, lookup_flags, nullptr), argv, envp, flags);
}

long compat_sys_execve(const char __user *filename, const compat_uptr_t __user *argv,
		       const compat_uptr_t __user *envp)
{
	return compat_do_execveat(AT_FDCWD, getname(filename), argv, envp, 0);
}

long compat_sys_execveat(int fd, const char __user *filename, const compat_uptr_t __user *argv,
			 const compat_uptr_t __user *envp, int flags)
{
	int lookup_flags = (flags & AT_EMPTY_PATH) ? LK_EMPTY : 0;

	return compat_do_execveat(fd, getname_flags(filename, lookup_flags, nullptr), argv, envp,
				  flags);
}

long sys_uselib(const char __user *library)
{
	struct kovra_binfmt *fmt;
	struct file *file;
	struct filename *tmp = getname(library);
	int error = (int)PTR_ERR(tmp);
	struct open_flags uselib_flags = {
		.open_flag = O_LARGEFILE | O_RDONLY,
		.mode = 0,
		.acc_mode = PERM_READ | PERM_EXEC | PERM_OPEN,
		.intent = LK_OPEN,
		.lookup_flags = LK_FOLLOW,
	};

	if (IS_ERR(tmp))
		return error;
	file = do_filp_open(AT_FDCWD, tmp, &uselib_flags);
	putname(tmp);
	error = (int)PTR_ERR(file);
	if (IS_ERR(file))
		return error;

	error = -EINVAL;
	if (!S_ISREG(file_inode(file)->i_mode))
		goto exit;
	error = -EACCES;
	if (path_noexec(&file->f_path))
		goto exit;

	error = -ENOEXEC;
	read_lock(&binfmt_lock);
	list_for_each_entry(fmt, &formats, lh) {
		if (!fmt->load_shlib)
			continue;
		if (!try_module_get(fmt->module))
			continue;
		read_unlock(&binfmt_lock);
		error = fmt->load_shlib(file);
		read_lock(&binfmt_lock);
		put_binfmt(fmt);
		if (error != -ENOEXEC)
			break;
	}
	read_unlock(&binfmt_lock);
exit:
	fput(file);
	return error;
}

/* ------------------------------------------------------------ dumpability */

int suid_dumpable;

void set_dumpable(struct mm_struct *mm, int value)
{
	unsigned long old, new_;

	if (WARN_ON((unsigned int)value > SUID_DUMP_ROOT))
		return;
	old = __atomic_load_n(&mm->flags, __ATOMIC_RELAXED);
	do {
		new_ = (old & ~MMF_DUMPABLE_MASK) | (unsigned long)value;
	} while (!__atomic_compare_exchange_n(&mm->flags, &old, new_, false, __ATOMIC_RELAXED,
					      __ATOMIC_RELAXED));
}

int get_dumpable(struct mm_struct *mm)
{
	return (int)(__atomic_load_n(&mm->flags, __ATOMIC_RELAXED) & MMF_DUMPABLE_MASK);
}

KOVRA_END_DECLS
