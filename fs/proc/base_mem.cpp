/* The memory and argument files of a process: mem (its address space, as
 * a debugger reads and writes it), cmdline, environ and auxv.
 *
 * mem, environ and auxv check the opener's rights once, at open, and keep
 * the address space they were opened on: a reference on the structure
 * only, so that an open file neither keeps the process's memory alive nor
 * follows it into a program it executes later.  Each transfer first takes
 * a user reference, which fails once the memory is torn down; the file
 * then reads as ended. */
#include "internal.h"
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/memory_remap.h>
#include <kovra/gup.h>
#include <kovra/gfp.h>
#include <kovra/rwsem.h>
#include <kovra/ptrace.h>
#include <kovra/libfs.h>
#include <kovra/uaccess.h>
#include <kovra/string.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>

static size_t min3_size(size_t a, size_t b, size_t c)
{
	size_t m = a < b ? a : b;

	return m < c ? m : c;
}

KOVRA_BEGIN_DECLS

struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode)
{
	struct task_struct *task = get_proc_task(inode);
	struct mm_struct *mm = (struct mm_struct *)ERR_PTR(-ESRCH);

	if (task) {
		mm = mm_access(task, mode | PTRACE_MODE_FSCREDS);
		put_task_struct(task);

		if (!IS_ERR_OR_NULL(mm)) {
			/* Keep the structure, not the memory. */
			mm->mm_count.inc_relaxed();
			mmput(mm);
		}
	}
	return mm;
}

int __mem_open(struct inode *inode, struct file *file, unsigned int mode)
{
	struct mm_struct *mm = proc_mem_open(inode, mode);

	if (IS_ERR(mm))
		return (int)PTR_ERR(mm);
	file->private_data = mm;
	return 0;
}

static int mem_open(struct inode *inode, struct file *file)
{
	int ret = __mem_open(inode, file, PTRACE_MODE_ATTACH);

	/* Addresses of the upper half are positions too. */
	file->f_mode |= FILE_MODE_UNSIGNED_OFFSET;
	return ret;
}

static ssize_t mem_rw(struct file *file, char __user *buf, size_t count, loff_t *ppos, int write)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned long addr = (unsigned long)*ppos;
	ssize_t copied;
	char *page;
	unsigned int flags;

	if (!mm)
		return 0;

	page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;

	copied = 0;
	if (!mmget_not_zero(mm))
		goto free;

	/* A debugger writes breakpoints into read-only text. */
	flags = GUP_FORCE | (write ? GUP_WRITE : 0);

	while (count > 0) {
		int this_len = (int)(count < PAGE_SIZE ? count : PAGE_SIZE);

		if (write && copy_from_user(page, buf, (unsigned long)this_len)) {
			copied = -EFAULT;
			break;
		}

		this_len = access_remote_vm(mm, addr, page, this_len, flags);
		if (this_len <= 0) {
			if (!copied)
				copied = -EIO;
			break;
		}

		if (!write && copy_to_user(buf, page, (unsigned long)this_len)) {
			copied = -EFAULT;
			break;
		}

		buf += this_len;
		addr += (unsigned long)this_len;
		copied += this_len;
		count -= (size_t)this_len;
	}
	*ppos = (loff_t)addr;

	mmput(mm);
free:
	free_page((unsigned long)page);
	return copied;
}

static ssize_t mem_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, buf, count, ppos, 0);
}

static ssize_t mem_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	return mem_rw(file, const_cast<char __user *>(buf), count, ppos, 1);
}

/* Any address is a position; there is no end to seek from. */
loff_t mem_lseek(struct file *file, loff_t offset, int orig)
{
	switch (orig) {
	case 0:
		file->f_pos = offset;
		break;
	case 1:
		file->f_pos += offset;
		break;
	default:
		return -EINVAL;
	}
	return file->f_pos;
}

int mem_release(struct inode *inode, struct file *file)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;

	if (mm)
		mmdrop(mm);
	return 0;
}

const struct file_operations proc_mem_operations = {
	.llseek = mem_lseek,
	.read = mem_read,
	.write = mem_write,
	.open = mem_open,
	.release = mem_release,
};

static int environ_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ);
}

static ssize_t environ_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	char *page;
	unsigned long src = (unsigned long)*ppos;
	ssize_t ret = 0;
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned long env_start, env_end;

	/* Until exec has laid the environment out, there is none. */
	if (!mm || !mm->env_end)
		return 0;

	page = (char *)__get_free_page(GFP_KERNEL);
	if (!page)
		return -ENOMEM;

	if (!mmget_not_zero(mm))
		goto free;

	down_read(&mm->mmap_sem);
	env_start = mm->env_start;
	env_end = mm->env_end;
	up_read(&mm->mmap_sem);

	while (count > 0) {
		size_t this_len;
		int retval;

		if (src >= env_end - env_start)
			break;

		this_len = min3_size(env_end - (env_start + src), PAGE_SIZE, count);
		retval = access_remote_vm(mm, env_start + src, page, (int)this_len, 0);
		if (retval <= 0) {
			ret = retval;
			break;
		}

		if (copy_to_user(buf, page, (unsigned long)retval)) {
			ret = -EFAULT;
			break;
		}

		ret += retval;
		src += (unsigned long)retval;
		buf += retval;
		count -= (size_t)retval;
	}
	*ppos = (loff_t)src;
	mmput(mm);

free:
	free_page((unsigned long)page);
	return ret;
}

const struct file_operations proc_environ_operations = {
	.llseek = generic_file_llseek,
	.read = environ_read,
	.open = environ_open,
	.release = mem_release,
};

static int auxv_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ);
}

static ssize_t auxv_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	struct mm_struct *mm = (struct mm_struct *)file->private_data;
	unsigned int nwords = 0;
	const unsigned int max_words = sizeof(mm->saved_auxv) / sizeof(mm->saved_auxv[0]);

	if (!mm)
		return 0;
	/* Up to and with the pair whose type is 0; never past the array. */
	do {
		nwords += 2;
	} while (nwords < max_words && mm->saved_auxv[nwords - 2] != 0);
	return simple_read_from_buffer(buf, count, ppos, mm->saved_auxv,
				       nwords * sizeof(mm->saved_auxv[0]));
}

const struct file_operations proc_auxv_operations = {
	.llseek = generic_file_llseek,
	.read = auxv_read,
	.open = auxv_open,
	.release = mem_release,
};

/* The argument area as it stands.  While its last byte is NUL the strings
 * are intact and the file is the area itself; a process that wrote one
 * longer string over its arguments runs on into the environment area,
 * and the file is that string, up to its first NUL. */
static ssize_t proc_pid_cmdline_read(struct file *file, char __user *buf, size_t count,
				     loff_t *pos)
{
	struct task_struct *tsk;
	struct mm_struct *mm;
	char *page;
	unsigned long arg_start, arg_end, env_start, env_end;
	unsigned long len1, len2, len, p;
	char c;
	ssize_t rv;

	BUG_ON(*pos < 0);

	tsk = get_proc_task(file_inode(file));
	if (!tsk)
		return -ESRCH;
	mm = get_task_mm(tsk);
	put_task_struct(tsk);
	if (!mm)
		return 0;
	/* Exec has not got so far as to lay the areas out. */
	if (!mm->env_end) {
		rv = 0;
		goto out_mmput;
	}

	page = (char *)__get_free_page(GFP_KERNEL);
	if (!page) {
		rv = -ENOMEM;
		goto out_mmput;
	}

	down_read(&mm->mmap_sem);
	arg_start = mm->arg_start;
	arg_end = mm->arg_end;
	env_start = mm->env_start;
	env_end = mm->env_end;
	up_read(&mm->mmap_sem);

	BUG_ON(arg_start > arg_end);
	BUG_ON(env_start > env_end);

	len1 = arg_end - arg_start;
	len2 = env_end - env_start;

	if (len1 == 0) {
		rv = 0;
		goto out_free_page;
	}

	rv = access_remote_vm(mm, arg_end - 1, &c, 1, 0);
	if (rv <= 0)
		goto out_free_page;

	rv = 0;

	if (c == '\0') {
		if ((unsigned long)*pos >= len1)
			goto out_free_page;

		p = arg_start + (unsigned long)*pos;
		len = len1 - (unsigned long)*pos;
		while (count > 0 && len > 0) {
			int nr_read = access_remote_vm(mm, p, page, (int)min3_size(count, len, PAGE_SIZE), 0);

			if (nr_read < 0)
				rv = nr_read;
			if (nr_read <= 0)
				goto out_free_page;

			if (copy_to_user(buf, page, (unsigned long)nr_read)) {
				rv = -EFAULT;
				goto out_free_page;
			}

			p += (unsigned long)nr_read;
			len -= (unsigned long)nr_read;
			buf += nr_read;
			count -= (size_t)nr_read;
			rv += nr_read;
		}
	} else {
		struct {
			unsigned long p;
			unsigned long len;
		} cmdline[2] = { { arg_start, len1 }, { env_start, len2 } };
		unsigned long pos1 = (unsigned long)*pos;
		unsigned int i = 0;

		while (i < 2 && pos1 >= cmdline[i].len) {
			pos1 -= cmdline[i].len;
			i++;
		}
		while (i < 2) {
			p = cmdline[i].p + pos1;
			len = cmdline[i].len - pos1;
			while (count > 0 && len > 0) {
				size_t l;
				bool final = false;
				int nr_read = access_remote_vm(mm, p, page,
							       (int)min3_size(count, len, PAGE_SIZE), 0);

				if (nr_read < 0)
					rv = nr_read;
				if (nr_read <= 0)
					goto out_free_page;

				l = strnlen(page, (size_t)nr_read);
				if (l < (size_t)nr_read) {
					nr_read = (int)l;
					final = true;
				}
				if (copy_to_user(buf, page, (unsigned long)nr_read)) {
					rv = -EFAULT;
					goto out_free_page;
				}

				p += (unsigned long)nr_read;
				len -= (unsigned long)nr_read;
				buf += nr_read;
				count -= (size_t)nr_read;
				rv += nr_read;
				if (final)
					goto out_free_page;
			}
			/* Only the first area can start in its middle. */
			pos1 = 0;
			i++;
		}
	}

out_free_page:
	free_page((unsigned long)page);
out_mmput:
	mmput(mm);
	if (rv > 0)
		*pos += rv;
	return rv;
}

const struct file_operations proc_pid_cmdline_ops = {
	.llseek = generic_file_llseek,
	.read = proc_pid_cmdline_read,
};

KOVRA_END_DECLS
