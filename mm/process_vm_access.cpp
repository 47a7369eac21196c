/*
 * process_vm_readv and process_vm_writev: copying between the caller's
 * buffers and another process's memory, page by page through pinned
 * pages, for a caller allowed to trace that process.
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/fs.h>
#include <kovra/gup.h>
#include <kovra/mm.h>
#include <kovra/ptrace.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/slab.h>
#include <kovra/start.h>
#include <kovra/pid.h>
#include <kovra/uio.h>

KOVRA_BEGIN_DECLS

/* Pages pinned at a time: one kmalloc'd array of at most two pages. */
#define PVM_MAX_KMALLOC_PAGES	(PAGE_SIZE * 2)
#define PVM_MAX_PAGES_PER_LOOP	(PVM_MAX_KMALLOC_PAGES / sizeof(struct page *))
/* Up to this many, the array lives on the stack. */
#define PVM_MAX_PP_ARRAY_COUNT	16

static int process_vm_rw_pages(struct page **pages, unsigned long offset, size_t len,
			       struct iov_iter *iter, bool vm_write)
{
	while (len && iov_iter_count(iter)) {
		struct page *page = *pages++;
		size_t copy = PAGE_SIZE - offset;
		size_t copied;

		if (copy > len)
			copy = len;
		if (vm_write) {
			copied = copy_page_from_iter(page, offset, copy, iter);
			set_page_dirty_lock(page);
		} else {
			copied = copy_page_to_iter(page, offset, copy, iter);
		}
		len -= copied;
		if (copied < copy && iov_iter_count(iter))
			return -EFAULT;
		offset = 0;
	}
	return 0;
}

static long process_vm_rw_single_vec(unsigned long addr, unsigned long len,
				     struct iov_iter *iter, struct page **process_pages,
				     struct mm_struct *mm, struct task_struct *task, bool vm_write)
{
	unsigned long pa = addr & PAGE_MASK;
	unsigned long start_offset = addr - pa;
	unsigned int flags = GUP_REMOTE | (vm_write ? GUP_WRITE : 0);
	unsigned long nr_pages;
	long rc = 0;

	if (len == 0)
		return 0;
	nr_pages = (addr + len - 1) / PAGE_SIZE - addr / PAGE_SIZE + 1;

	while (!rc && nr_pages && iov_iter_count(iter)) {
		long pages = (long)min(nr_pages, (unsigned long)PVM_MAX_PAGES_PER_LOOP);
		size_t bytes;

		pages = __get_user_pages_unlocked(task, mm, pa, (unsigned long)pages, process_pages,
						  flags);
		if (pages <= 0)
			return -EFAULT;

		bytes = (size_t)pages * PAGE_SIZE - start_offset;
		if (bytes > len)
			bytes = len;
		rc = process_vm_rw_pages(process_pages, start_offset, bytes, iter, vm_write);
		len -= bytes;
		start_offset = 0;
		nr_pages -= (unsigned long)pages;
		pa += (unsigned long)pages * PAGE_SIZE;
		while (pages)
			put_page(process_pages[--pages]);
	}
	return rc;
}

static long process_vm_rw_core(int pid, struct iov_iter *iter, const struct iovec *rvec,
			       unsigned long riovcnt, bool vm_write)
{
	struct page *pp_stack[PVM_MAX_PP_ARRAY_COUNT];
	struct page **process_pages = pp_stack;
	size_t total_len = iov_iter_count(iter);
	unsigned long nr_pages = 0;
	struct task_struct *task;
	struct mm_struct *mm;
	long rc = 0;

	/* The widest remote vector decides the page array. */
	for (unsigned long i = 0; i < riovcnt; i++) {
		unsigned long base = (unsigned long)rvec[i].iov_base;
		unsigned long iov_len = rvec[i].iov_len;

		if (iov_len > 0)
			nr_pages = max(nr_pages, (base + iov_len) / PAGE_SIZE - base / PAGE_SIZE + 1);
	}
	if (nr_pages == 0)
		return 0;
	if (nr_pages > PVM_MAX_PP_ARRAY_COUNT) {
		process_pages = (struct page **)kmalloc(
			min((size_t)PVM_MAX_KMALLOC_PAGES, sizeof(struct page *) * nr_pages),
			GFP_KERNEL);
		if (!process_pages)
			return -ENOMEM;
	}

	rcu_read_lock();
	task = find_task_by_vpid(pid);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	if (!task) {
		rc = -ESRCH;
		goto free_proc_pages;
	}

	mm = mm_access(task, PTRACE_MODE_ATTACH_REALCREDS);
	if (!mm || IS_ERR(mm)) {
		rc = IS_ERR(mm) ? PTR_ERR(mm) : -ESRCH;
		/* Not allowed to trace it: reported as not permitted. */
		if (rc == -EACCES)
			rc = -EPERM;
		goto put_task;
	}

	for (unsigned long i = 0; i < riovcnt && iov_iter_count(iter) && !rc; i++)
		rc = process_vm_rw_single_vec((unsigned long)rvec[i].iov_base, rvec[i].iov_len,
					      iter, process_pages, mm, task, vm_write);

	/* What was copied wins over a later error. */
	total_len -= iov_iter_count(iter);
	if (total_len)
		rc = (long)total_len;
	mmput(mm);
put_task:
	put_task_struct(task);
free_proc_pages:
	if (process_pages != pp_stack)
		kfree(process_pages);
	return rc;
}

/* Both layouts of the vectors: 64-bit, or 32-bit (compat). */
static long process_vm_rw(int pid, const void __user *lvec, unsigned long liovcnt,
			  const void __user *rvec, unsigned long riovcnt, unsigned long flags,
			  bool vm_write, bool compat)
{
	struct iovec iovstack_l[UIO_FASTIOV];
	struct iovec iovstack_r[UIO_FASTIOV];
	struct iovec *iov_l = iovstack_l;
	struct iovec *iov_r = iovstack_r;
	const int dir = vm_write ? WRITE : READ;
	struct iov_iter iter;
	long rc;

	if (flags != 0)
		return -EINVAL;
	if (compat)
		rc = compat_import_iovec(dir, (const struct compat_iovec __user *)lvec,
					 (unsigned)liovcnt, UIO_FASTIOV, &iov_l, &iter);
	else
		rc = import_iovec(dir, (const struct iovec __user *)lvec, (unsigned)liovcnt,
				  UIO_FASTIOV, &iov_l, &iter);
	if (rc < 0)
		return rc;
	if (!iov_iter_count(&iter))
		goto free_iovecs;
	/* Remote addresses belong to the other process: lengths only. */
	if (compat)
		rc = compat_rw_copy_check_uvector(CHECK_IOVEC_ONLY,
						  (const struct compat_iovec __user *)rvec, riovcnt,
						  UIO_FASTIOV, iovstack_r, &iov_r);
	else
		rc = rw_copy_check_uvector(CHECK_IOVEC_ONLY, (const struct iovec __user *)rvec,
					   riovcnt, UIO_FASTIOV, iovstack_r, &iov_r);
	if (rc <= 0)
		goto free_iovecs;
	rc = process_vm_rw_core(pid, &iter, iov_r, riovcnt, vm_write);
free_iovecs:
	if (iov_r != iovstack_r)
		kfree(iov_r);
	kfree(iov_l);
	return rc;
}

long sys_process_vm_readv(int pid, const struct iovec __user *lvec, unsigned long liovcnt,
			  const struct iovec __user *rvec, unsigned long riovcnt,
			  unsigned long flags)
{
	return process_vm_rw(pid, lvec, liovcnt, rvec, riovcnt, flags, false, false);
}

long sys_process_vm_writev(int pid, const struct iovec __user *lvec, unsigned long liovcnt,
			   const struct iovec __user *rvec, unsigned long riovcnt,
			   unsigned long flags)
{
	return process_vm_rw(pid, lvec, liovcnt, rvec, riovcnt, flags, true, false);
}

long compat_sys_process_vm_readv(int pid, const struct compat_iovec __user *lvec,
				 unsigned long liovcnt, const struct compat_iovec __user *rvec,
				 unsigned long riovcnt, unsigned long flags)
{
	return process_vm_rw(pid, lvec, liovcnt, rvec, riovcnt, flags, false, true);
}

long compat_sys_process_vm_writev(int pid, const struct compat_iovec __user *lvec,
				  unsigned long liovcnt, const struct compat_iovec __user *rvec,
				  unsigned long riovcnt, unsigned long flags)
{
	return process_vm_rw(pid, lvec, liovcnt, rvec, riovcnt, flags, true, true);
}

KOVRA_END_DECLS
