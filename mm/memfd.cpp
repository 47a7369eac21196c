/*
 * Unlinked files on the internal tmpfs instance: the files of kernel users
 * and of shared anonymous mappings, memory files (memfd_create) and their
 * seals.
 *
 * Seals only accumulate.  Every tmpfs inode starts with the seal seal, so
 * only a memory file created with sealing allowed can ever take one.
 */
#include <kovra/shmem_fs.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/hugetlb.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mount.h>
#include <kovra/pagemap.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/swap.h>
#include <kovra/timer.h>
#include <kovra/uaccess.h>

#define MFD_NAME_PREFIX "memfd:"
#define MFD_NAME_PREFIX_LEN (sizeof(MFD_NAME_PREFIX) - 1)
#define MFD_NAME_MAX_LEN (255 - MFD_NAME_PREFIX_LEN)
#define MFD_ALL_FLAGS (MFD_CLOEXEC | MFD_ALLOW_SEALING)

/* The tag that marks a pinned page while the write seal waits; pages of
 * tmpfs are never written back, so the tag is free for this. */
#define SHMEM_TAG_PINNED PAGECACHE_TAG_TOWRITE
#define LAST_SCAN 4

KOVRA_BEGIN_DECLS

static const struct dentry_operations anon_ops = {
	.d_dname = simple_dname,
};

/* ------------------------------------------------------- file setup */

static struct file *__shmem_file_setup(const char *name, loff_t size, unsigned long flags,
				       unsigned int i_flags)
{
	struct file *res;
	struct inode *inode;
	struct path path;
	struct super_block *sb;
	struct qstr this_;

	if (IS_ERR(shm_mnt))
		return (struct file *)shm_mnt;
	if (size < 0 || size > MAX_LFS_FILESIZE)
		return (struct file *)ERR_PTR(-EINVAL);

	if (!(flags & VM_NORESERVE) &&
	    security_vm_enough_memory_mm(current->mm, (long)DIV_ROUND_UP(size, PAGE_SIZE)))
		return (struct file *)ERR_PTR(-ENOMEM);

	res = (struct file *)ERR_PTR(-ENOMEM);
	this_.name = (const unsigned char *)name;
	this_.len = (u32)strlen(name);
	this_.hash = 0;
	sb = shm_mnt->mnt_sb;
	path.mnt = mntget(shm_mnt);
	path.dentry = d_alloc_pseudo(sb, &this_);
	if (!path.dentry)
		goto put_memory;
	d_set_d_op(path.dentry, &anon_ops);

	res = (struct file *)ERR_PTR(-ENOSPC);
	inode = shmem_get_inode(sb, nullptr, S_IFREG | 0777, 0, flags);
	if (!inode)
		goto put_memory;

	inode->i_flags |= i_flags;
	d_instantiate(path.dentry, inode);
	inode->i_size = size;
	clear_nlink(inode);

	res = alloc_file(&path, FILE_MODE_WRITE | FILE_MODE_READ, &shmem_file_operations);
	if (IS_ERR(res))
		goto put_path;
	return res;

put_memory:
	if (!(flags & VM_NORESERVE))
		vm_unacct_memory((long)DIV_ROUND_UP(size, PAGE_SIZE));
put_path:
	/* Once the inode is bound, its eviction gives the commitment back. */
	path_put(&path);
	return res;
}

struct file *shmem_kernel_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(name, size, flags, S_PRIVATE);
}

struct file *shmem_file_setup(const char *name, loff_t size, unsigned long flags)
{
	return __shmem_file_setup(name, size, flags, 0);
}
EXPORT_SYMBOL_GPL(shmem_file_setup);

int shmem_zero_setup(struct vm_area_struct *vma)
{
	loff_t size = (loff_t)(vma->vm_end - vma->vm_start);
	struct file *file;

	/* Private to the kernel: the security module's file checks skip
	 * it, as they skip the area's anonymous pages. */
	file = __shmem_file_setup("dev/zero", size, vma->vm_flags, S_PRIVATE);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);

	if (vma->vm_file)
		fput(vma->vm_file);
	vma->vm_file = file;
	vma->vm_ops = &shmem_vm_ops;

	if (((vma->vm_start + HPAGE_PMD_SIZE - 1) & ~(HPAGE_PMD_SIZE - 1)) <
	    (vma->vm_end & ~(HPAGE_PMD_SIZE - 1)))
		khugepaged_enter(vma, vma->vm_flags);
	return 0;
}

/* ------------------------------------------------------- seals */

/* Whether the page is held beyond its cache reference and mappings. */
static bool shmem_page_pinned(struct page *page)
{
	return page_count(page) - page_mapcount(page) > 1;
}

static void shmem_tag_pins(struct address_space *mapping)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned long start = 0;

	lru_add_drain();
	rcu_read_lock();
	radix_tree_for_each_slot(slot, &mapping->page_tree, &iter, start) {
		struct page *page = (struct page *)radix_tree_deref_slot(slot);

		if (!page || radix_tree_exception(page)) {
			if (radix_tree_deref_retry(page)) {
				slot = radix_tree_iter_retry(&iter);
				continue;
			}
		} else if (shmem_page_pinned(page)) {
			spin_lock_irq(&mapping->tree_lock);
			radix_tree_tag_set(&mapping->page_tree, iter.index, SHMEM_TAG_PINNED);
			spin_unlock_irq(&mapping->tree_lock);
		}
	}
	rcu_read_unlock();
	cond_resched();
}

/* Waits up to about 150 ms for every pinned page (direct or asynchronous
 * I/O in flight) to be let go: 0, or -EBUSY. */
static int shmem_wait_for_pins(struct address_space *mapping)
{
	int error = 0;

	shmem_tag_pins(mapping);

	for (int scan = 0; scan <= LAST_SCAN; scan++) {
		struct radix_tree_iter iter;
		void **slot;

		if (!radix_tree_tagged(&mapping->page_tree, SHMEM_TAG_PINNED))
			break;

		if (!scan)
			lru_add_drain_all();
		else if (schedule_timeout_killable((250 << scan) / 200))
			scan = LAST_SCAN;

		error = 0;
		rcu_read_lock();
		radix_tree_for_each_tagged(slot, &mapping->page_tree, &iter, 0, SHMEM_TAG_PINNED) {
			struct page *page = (struct page *)radix_tree_deref_slot(slot);
			bool clear = true;

			if (radix_tree_exception(page)) {
				if (radix_tree_deref_retry(page)) {
					slot = radix_tree_iter_retry(&iter);
					continue;
				}
			} else if (page && shmem_page_pinned(page)) {
				if (scan == LAST_SCAN)
					error = -EBUSY;
				else
					clear = false;
			}
			if (clear) {
				spin_lock_irq(&mapping->tree_lock);
				radix_tree_tag_clear(&mapping->page_tree, iter.index,
						     SHMEM_TAG_PINNED);
				spin_unlock_irq(&mapping->tree_lock);
			}
		}
		rcu_read_unlock();
		cond_resched();
	}
	return error;
}

int shmem_add_seals(struct file *file, unsigned int seals)
{
	struct inode *inode = file_inode(file);
	struct shmem_inode_info *info = SHMEM_I(inode);
	int error;

	if (file->f_op != &shmem_file_operations)
		return -EINVAL;
	if (!(file->f_mode & FILE_MODE_WRITE))
		return -EPERM;
	if (seals & ~(unsigned int)(F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE))
		return -EINVAL;

	inode_lock(inode);

	if (info->seals & F_SEAL_SEAL) {
		error = -EPERM;
		goto unlock;
	}

	if ((seals & F_SEAL_WRITE) && !(info->seals & F_SEAL_WRITE)) {
		error = mapping_deny_writable(file->f_mapping);
		if (error)
			goto unlock;

		error = shmem_wait_for_pins(file->f_mapping);
		if (error) {
			mapping_allow_writable(file->f_mapping);
			goto unlock;
		}
	}

	info->seals |= seals;
	error = 0;
unlock:
	inode_unlock(inode);
	return error;
}
EXPORT_SYMBOL_GPL(shmem_add_seals);

int shmem_get_seals(struct file *file)
{
	if (file->f_op != &shmem_file_operations)
		return -EINVAL;
	return (int)SHMEM_I(file_inode(file))->seals;
}
EXPORT_SYMBOL_GPL(shmem_get_seals);

long shmem_fcntl(struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case F_ADD_SEALS:
		/* The seals are 32 bits wide; nothing above may be lost. */
		if (arg > 0xffffffffUL)
			return -EINVAL;
		return shmem_add_seals(file, (unsigned int)arg);
	case F_GET_SEALS:
		return shmem_get_seals(file);
	default:
		return -EINVAL;
	}
}

/* ------------------------------------------------------- memfd_create */

long sys_memfd_create(const char __user *uname, unsigned int flags)
{
	struct shmem_inode_info *info;
	struct file *file;
	char *name;
	long len;
	int fd, error;

	if (flags & ~MFD_ALL_FLAGS)
		return -EINVAL;

	/* The length with its NUL, bounded so that the whole name fits. */
	len = strnlen_user(uname, MFD_NAME_MAX_LEN + 1);
	if (len <= 0)
		return -EFAULT;
	if (len > (long)MFD_NAME_MAX_LEN + 1)
		return -EINVAL;

	name = (char *)kmalloc(MFD_NAME_PREFIX_LEN + (size_t)len, GFP_KERNEL);
	if (!name)
		return -ENOMEM;

	strcpy(name, MFD_NAME_PREFIX);
	if (copy_from_user(&name[MFD_NAME_PREFIX_LEN], uname, (size_t)len)) {
		error = -EFAULT;
		goto err_name;
	}

	/* Changed by user space meanwhile. */
	if (name[MFD_NAME_PREFIX_LEN + (size_t)len - 1]) {
		error = -EFAULT;
		goto err_name;
	}

	fd = get_unused_fd_flags((flags & MFD_CLOEXEC) ? O_CLOEXEC : 0);
	if (fd < 0) {
		error = fd;
		goto err_name;
	}

	file = shmem_file_setup(name, 0, VM_NORESERVE);
	if (IS_ERR(file)) {
		error = (int)PTR_ERR(file);
		goto err_fd;
	}
	info = SHMEM_I(file_inode(file));
	file->f_mode |= FILE_MODE_LSEEK | FILE_MODE_PREAD | FILE_MODE_PWRITE;
	file->f_flags |= O_RDWR | O_LARGEFILE;
	if (flags & MFD_ALLOW_SEALING)
		info->seals &= ~(unsigned int)F_SEAL_SEAL;

	fd_install((unsigned int)fd, file);
	kfree(name);
	return fd;

err_fd:
	put_unused_fd((unsigned int)fd);
err_name:
	kfree(name);
	return error;
}

KOVRA_END_DECLS
