/* The memory character devices on major 1: physical memory and I/O
 * ports for privileged tools, the null, zero and full sinks and sources,
 * and the minors of the random and log devices, whose operations their
 * owners provide.  One open routine installs the minor's operations. */
#include <kovra/cdev.h>
#include <kovra/device.h>
#include <kovra/fs.h>
#include <kovra/init.h>
#include <kovra/moduleparam.h>
#include <kovra/uio.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/memory_remap.h>
#include <kovra/shmem_fs.h>
#include <kovra/sched.h>
#include <kovra/capability.h>
#include <kovra/security.h>
#include <kovra/random.h>
#include <kovra/printk.h>
#include <kovra/tty.h>
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <uapi/kovra/mman.h>
#include <uapi/kovra/fs.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/pat.h>
#include <asm/setup.h>
#include <asm/set_memory.h>
#include <asm/uaccess.h>

#define MEM_MAJOR	1

KOVRA_BEGIN_DECLS

static unsigned long size_inside_page(unsigned long start, unsigned long size)
{
	unsigned long sz = PAGE_SIZE - (start & (PAGE_SIZE - 1));

	return min(sz, size);
}

/* Every frame of [pfn's page, + size) must be one user space may touch. */
static bool range_is_allowed(unsigned long pfn, unsigned long size)
{
	u64 from = (u64)pfn << PAGE_SHIFT;
	u64 to = from + size;

	for (u64 cursor = from; cursor < to; cursor += PAGE_SIZE, pfn++)
		if (!devmem_is_allowed(pfn))
			return false;
	return true;
}

/* Only the directly mapped RAM can be reached through /dev/mem; a range
 * whose end wraps past the top of the address space reaches nothing. */
static bool valid_phys_addr_range(u64 addr, size_t count)
{
	return addr + count >= addr && addr + count <= __pa(high_memory);
}

static ssize_t read_mem(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	u64 p = (u64)*ppos;
	ssize_t read = 0;

	if (!valid_phys_addr_range(p, count))
		return -EFAULT;
	while (count > 0) {
		unsigned long sz = size_inside_page((unsigned long)p, count);
		unsigned long remaining;
		void *ptr;

		if (!range_is_allowed((unsigned long)(p >> PAGE_SHIFT), count))
			return -EPERM;
		ptr = xlate_dev_mem_ptr(p);
		if (!ptr)
			return -EFAULT;
		remaining = copy_to_user(buf, ptr, sz);
		unxlate_dev_mem_ptr(p, ptr);
		if (remaining)
			return -EFAULT;
		buf += sz;
		p += sz;
		count -= sz;
		read += (ssize_t)sz;
	}
	*ppos += read;
	return read;
}

static ssize_t write_mem(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	u64 p = (u64)*ppos;
	ssize_t written = 0;

	if (get_securelevel() > 0)
		return -EPERM;
	if (!valid_phys_addr_range(p, count))
		return -EFAULT;
	while (count > 0) {
		unsigned long sz = size_inside_page((unsigned long)p, count);
		unsigned long copied;
		void *ptr;

		if (!range_is_allowed((unsigned long)(p >> PAGE_SHIFT), sz))
			return -EPERM;
		ptr = xlate_dev_mem_ptr(p);
		if (!ptr) {
			if (written)
				break;
			return -EFAULT;
		}
		copied = copy_from_user(ptr, buf, sz);
		unxlate_dev_mem_ptr(p, ptr);
		if (copied) {
			written += (ssize_t)(sz - copied);
			if (written)
				break;
			return -EFAULT;
		}
		buf += sz;
		p += sz;
		count -= sz;
		written += (ssize_t)sz;
	}
	*ppos += written;
	return written;
}

static const struct vm_operations_struct mmap_mem_ops = {
	.access = generic_access_phys,
};

static int mmap_mem(struct file *file, struct vm_area_struct *vma)
{
	size_t size = vma->vm_end - vma->vm_start;
	u64 offset = (u64)vma->vm_pgoff << PAGE_SHIFT;

	/* A range that wraps past the top of the physical address space
	 * would escape the frame checks below. */
	if (offset >> PAGE_SHIFT != vma->vm_pgoff || offset + size - 1 < offset)
		return -EINVAL;
	if (!range_is_allowed(vma->vm_pgoff, size))
		return -EPERM;
	if (!phys_mem_access_prot_allowed(file, vma->vm_pgoff, size, &vma->vm_page_prot))
		return -EINVAL;
	vma->vm_page_prot = phys_mem_access_prot(file, vma->vm_pgoff, size, vma->vm_page_prot);
	vma->vm_ops = &mmap_mem_ops;
	if (remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, size, vma->vm_page_prot))
		return -EAGAIN;
	return 0;
}

static ssize_t read_port(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	unsigned long i = (unsigned long)*ppos;
	char __user *tmp = buf;

	if (get_securelevel() > 0)
		return -EPERM;
	if (!access_ok(buf, count))
		return -EFAULT;
	while (count-- > 0 && i < 65536) {
		if (put_user(inb((u16)i), tmp) < 0)
			return -EFAULT;
		i++;
		tmp++;
	}
	*ppos = (loff_t)i;
	return tmp - buf;
}

static ssize_t write_port(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	unsigned long i = (unsigned long)*ppos;
	const char __user *tmp = buf;

	if (get_securelevel() > 0)
		return -EPERM;
	if (!access_ok(buf, count))
		return -EFAULT;
	while (count-- > 0 && i < 65536) {
		u8 c;

		if (get_user(c, tmp)) {
			if (tmp > buf)
				break;
			return -EFAULT;
		}
		outb(c, (u16)i);
		i++;
		tmp++;
	}
	*ppos = (loff_t)i;
	return tmp - buf;
}

static ssize_t read_null(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	return 0;
}

static ssize_t write_null(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	return (ssize_t)count;
}

static ssize_t read_iter_null(struct kiocb *iocb, struct iov_iter *to)
{
	return 0;
}

static ssize_t write_iter_null(struct kiocb *iocb, struct iov_iter *from)
{
	size_t count = iov_iter_count(from);

	iov_iter_advance(from, count);
	return (ssize_t)count;
}

static ssize_t read_iter_zero(struct kiocb *iocb, struct iov_iter *iter)
{
	size_t written = 0;

	while (iov_iter_count(iter)) {
		size_t chunk = min(iov_iter_count(iter), (size_t)PAGE_SIZE);
		size_t n = iov_iter_zero(chunk, iter);

		if (!n && iov_iter_count(iter))
			return written ? (ssize_t)written : -EFAULT;
		written += n;
		if (signal_pending(current))
			return written ? (ssize_t)written : -ERESTARTSYS;
		cond_resched();
	}
	return (ssize_t)written;
}

static int mmap_zero(struct file *file, struct vm_area_struct *vma)
{
	if (vma->vm_flags & VM_SHARED)
		return shmem_zero_setup(vma);
	return 0;
}

static unsigned long get_unmapped_area_zero(struct file *file, unsigned long addr,
					    unsigned long len, unsigned long pgoff,
					    unsigned long flags)
{
	/* Shared mappings are shared memory, placed as such (no file). */
	if (flags & MAP_SHARED)
		return shmem_get_unmapped_area(nullptr, addr, len, pgoff, flags);
	return current->mm->get_unmapped_area(file, addr, len, pgoff, flags);
}

static ssize_t write_full(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	return -ENOSPC;
}

/* Positions of the sinks mean nothing and stay 0. */
static loff_t null_lseek(struct file *file, loff_t offset, int orig)
{
	return file->f_pos = 0;
}

/* Positions of /dev/mem and /dev/port are addresses: any value that
 * cannot be taken for an error is accepted, however large. */
static loff_t memory_lseek(struct file *file, loff_t offset, int orig)
{
	loff_t ret;

	inode_lock(file->f_inode);
	switch (orig) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if ((unsigned long long)offset >= (unsigned long long)-MAX_ERRNO) {
			ret = -EOVERFLOW;
			break;
		}
		file->f_pos = offset;
		ret = file->f_pos;
		break;
	default:
		ret = -EINVAL;
	}
	inode_unlock(file->f_inode);
	return ret;
}

static int open_port(struct inode *inode, struct file *filp)
{
	return capable(CAP_SYS_RAWIO) ? 0 : -EPERM;
}

static const struct file_operations mem_fops = {
	.llseek = memory_lseek,
	.read = read_mem,
	.write = write_mem,
	.mmap = mmap_mem,
	.open = open_port,
};

static const struct file_operations port_fops = {
	.llseek = memory_lseek,
	.read = read_port,
	.write = write_port,
	.open = open_port,
};

static const struct file_operations null_fops = {
	.llseek = null_lseek,
	.read = read_null,
	.write = write_null,
	.read_iter = read_iter_null,
	.write_iter = write_iter_null,
};

static const struct file_operations zero_fops = {
	.llseek = null_lseek,
	.write = write_null,
	.read_iter = read_iter_zero,
	.write_iter = write_iter_null,
	.mmap = mmap_zero,
	.get_unmapped_area = get_unmapped_area_zero,
};

static const struct file_operations full_fops = {
	.llseek = null_lseek,
	.write = write_full,
	.read_iter = read_iter_zero,
};

struct memdev {
	const char *name;
	umode_t mode;
	const struct file_operations *fops;
	fmode_t fmode;
};

/* Indexed by minor; rows without a name have no device. */
static const struct memdev devlist[] = {
	{},
	{ "mem", 0, &mem_fops, FILE_MODE_UNSIGNED_OFFSET },
	{},
	{ "null", 0666, &null_fops, 0 },
	{ "port", 0, &port_fops, 0 },
	{ "zero", 0666, &zero_fops, 0 },
	{},
	{ "full", 0666, &full_fops, 0 },
	{ "random", 0666, &random_fops, 0 },
	{ "urandom", 0666, &urandom_fops, 0 },
	{},
	{ "kmsg", 0644, &kmsg_fops, 0 },
};

static int memory_open(struct inode *inode, struct file *filp)
{
	unsigned int minor = MINOR(inode->i_rdev);
	const struct memdev *dev;

	if (minor >= ARRAY_SIZE(devlist))
		return -ENXIO;
	dev = &devlist[minor];
	if (!dev->fops)
		return -ENXIO;
	replace_fops(filp, dev->fops);
	filp->f_mode |= dev->fmode;
	if (dev->fops->open)
		return dev->fops->open(inode, filp);
	return 0;
}

static const struct file_operations memory_fops = {
	.llseek = noop_llseek,
	.open = memory_open,
};

static char *mem_devnode(struct device *dev, umode_t *mode)
{
	unsigned int minor = MINOR(dev->devt);

	if (mode && minor < ARRAY_SIZE(devlist) && devlist[minor].mode)
		*mode = devlist[minor].mode;
	return nullptr;
}

static struct class_ *mem_class;

static int __init chr_dev_init(void)
{
	if (register_chrdev(MEM_MAJOR, "mem", &memory_fops))
		printk("unable to get major %d for memory devs\n", MEM_MAJOR);

	mem_class = class_create(THIS_MODULE, "mem");
	if (IS_ERR(mem_class))
		return (int)PTR_ERR(mem_class);
	mem_class->devnode = mem_devnode;
	for (unsigned int minor = 1; minor < ARRAY_SIZE(devlist); minor++) {
		if (!devlist[minor].name)
			continue;
		device_create(mem_class, nullptr, MKDEV(MEM_MAJOR, minor), nullptr, "%s",
			      devlist[minor].name);
	}
	return tty_init();
}
fs_initcall(chr_dev_init);

KOVRA_END_DECLS
