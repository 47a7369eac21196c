/* Contents of huge-page files: mapping, reading, preallocation,
 * truncation and hole punching.  There is no write(2): pages enter a file
 * only through faults of a mapping or through fallocate.  Each index is
 * added or removed under the same hashed fault mutex that the fault path
 * takes, and a page leaves the page cache before its reservation entry
 * does, so that a failing reservation update can be put right from the
 * page state. */
#include <kovra/hugetlb.h>
#include <kovra/attr_calls.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/libfs.h>
#include <kovra/read_write.h>
#include <kovra/memory_remap.h>
#include <kovra/migrate.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/mutex.h>
#include <kovra/pagemap.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include <limits.h>
#include "internal.h"

KOVRA_BEGIN_DECLS

/* Stands in for a mapping where the pool functions or the fault hash
 * need one. */
static void hugetlbfs_pseudo_vma(struct vm_area_struct *vma, struct file *file)
{
	memset(vma, 0, sizeof(*vma));
	vma->vm_flags = VM_HUGETLB | VM_MAYSHARE | VM_SHARED;
	vma->vm_file = file;
}

/* ------------------------------------------------------------------- mmap */

static int hugetlbfs_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	struct inode *inode = file_inode(file);
	struct hstate *h = hstate_file(file);
	loff_t len, vma_len;
	int ret;

	/* First, so that an error below tears the area down as a huge-page
	 * one. */
	vma->vm_flags |= VM_HUGETLB | VM_DONTEXPAND;
	vma->vm_ops = &hugetlb_vm_ops;

	if (vma->vm_pgoff & (~huge_page_mask(h) >> PAGE_SHIFT))
		return -EINVAL;

	vma_len = (loff_t)(vma->vm_end - vma->vm_start);
	len = vma_len + ((loff_t)vma->vm_pgoff << PAGE_SHIFT);
	/* An offset so large that the end would wrap. */
	if (len < vma_len)
		return -EINVAL;

	inode_lock(inode);
	file_accessed(file);

	ret = -ENOMEM;
	if (hugetlb_reserve_pages(inode, (long)(vma->vm_pgoff >> h->order),
				  (long)(len >> huge_page_shift(h)), vma, vma->vm_flags))
		goto out;

	ret = 0;
	if ((vma->vm_flags & VM_WRITE) && inode->i_size < len)
		i_size_write(inode, len);
out:
	inode_unlock(inode);
	return ret;
}

/* ------------------------------------------------------------------- read */

/* Copies from a huge page base page by base page. */
static size_t hugetlbfs_read_actor(struct page *page, unsigned long offset, struct iov_iter *to,
				   unsigned long size)
{
	size_t copied = 0;
	unsigned long i = offset / PAGE_SIZE;

	offset %= PAGE_SIZE;
	while (size) {
		size_t chunksize = min_t(size_t, PAGE_SIZE - offset, size);
		size_t n = copy_page_to_iter(pfn_to_page(page_to_pfn(page) + i), offset, chunksize,
					     to);

		copied += n;
		if (n != chunksize)
			return copied;
		offset = 0;
		size -= chunksize;
		i++;
	}
	return copied;
}

static ssize_t hugetlbfs_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	struct file *file = iocb->ki_filp;
	struct hstate *h = hstate_file(file);
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	unsigned long index = (unsigned long)(iocb->ki_pos >> huge_page_shift(h));
	unsigned long offset = (unsigned long)iocb->ki_pos & ~huge_page_mask(h);
	unsigned long end_index;
	loff_t isize;
	ssize_t retval = 0;

	while (iov_iter_count(to)) {
		struct page *page;
		size_t nr, copied;

		nr = huge_page_size(h);
		isize = i_size_read(inode);
		if (!isize)
			break;
		end_index = (unsigned long)((isize - 1) >> huge_page_shift(h));
		if (index > end_index)
			break;
		if (index == end_index) {
			nr = (((unsigned long)isize - 1) & ~huge_page_mask(h)) + 1;
			if (nr <= offset)
				break;
		}
		nr = nr - offset;

		page = find_lock_page(mapping, index);
		if (unlikely(page == nullptr)) {
			/* A hole reads as zeros. */
			copied = iov_iter_zero(nr, to);
		} else {
			unlock_page(page);
			copied = hugetlbfs_read_actor(page, offset, to, nr);
			put_page(page);
		}
		offset += copied;
		retval += (ssize_t)copied;
		if (copied != nr && iov_iter_count(to)) {
			if (!retval)
				retval = -EFAULT;
			break;
		}
		index += offset >> huge_page_shift(h);
		offset &= ~huge_page_mask(h);
	}
	iocb->ki_pos = ((loff_t)index << huge_page_shift(h)) + (loff_t)offset;
	return retval;
}

/* ---------------------------------------------------------- page removal */

static void hugetlb_vmdelete_list(struct rb_root *root, unsigned long start, unsigned long end)
{
	struct vm_area_struct *vma;

	for (vma = vma_interval_tree_iter_first(root, start, end ? end : ULONG_MAX); vma;
	     vma = vma_interval_tree_iter_next(vma, start, end ? end : ULONG_MAX)) {
		unsigned long v_offset, v_end;

		if (vma->vm_pgoff < start)
			v_offset = (start - vma->vm_pgoff) << PAGE_SHIFT;
		else
			v_offset = 0;

		if (!end) {
			v_end = vma->vm_end;
		} else {
			v_end = ((end - vma->vm_pgoff) << PAGE_SHIFT) + vma->vm_start;
			if (v_end > vma->vm_end)
				v_end = vma->vm_end;
		}
		unmap_hugepage_range(vma, vma->vm_start + v_offset, v_end, nullptr);
	}
}

#define HUGETLBFS_BATCH 14

void remove_inode_hugepages(struct inode *inode, loff_t lstart, loff_t lend)
	__no_thread_safety_analysis
{
	struct hstate *h = hstate_inode(inode);
	struct address_space *mapping = &inode->i_data;
	const unsigned long start = (unsigned long)(lstart >> huge_page_shift(h));
	const unsigned long end = (unsigned long)(lend >> huge_page_shift(h));
	bool truncate_op = lend == LLONG_MAX;
	struct vm_area_struct pseudo_vma;
	struct page *pages[HUGETLBFS_BATCH];
	unsigned long next = start;
	long freed = 0;

	hugetlbfs_pseudo_vma(&pseudo_vma, nullptr);
	while (next < end) {
		unsigned int nr = find_get_pages(mapping, next,
						 (unsigned int)min_t(unsigned long, HUGETLBFS_BATCH,
								     end - next),
						 pages);
		unsigned int i;

		if (!nr)
			break;
		for (i = 0; i < nr; ++i) {
			struct page *page = pages[i];
			u32 hash;

			next = page->index;
			if (next >= end)
				break;

			hash = hugetlb_fault_mutex_hash(h, current->mm, &pseudo_vma, mapping, next, 0);
			mutex_lock(&hugetlb_fault_mutex_table[hash]);

			/* Only a hole punch can meet a mapped page: a fault raced
			 * with the caller's unmapping.  Truncation cannot, as
			 * faults beyond the size are refused. */
			if (unlikely(page_mapped(page))) {
				BUG_ON(truncate_op);
				down_write(&mapping->i_mmap_rwsem);
				hugetlb_vmdelete_list(&mapping->i_mmap, next * pages_per_huge_page(h),
						      (next + 1) * pages_per_huge_page(h));
				up_write(&mapping->i_mmap_rwsem);
			}

			lock_page(page);
			ClearPageDirty(page);
			ClearPageUptodate(page);
			delete_from_page_cache(page);
			freed++;
			if (!truncate_op) {
				if (unlikely(hugetlb_unreserve_pages(inode, (long)next,
								     (long)next + 1, 1)))
					hugetlb_fix_reserve_counts(inode);
			}
			unlock_page(page);
			mutex_unlock(&hugetlb_fault_mutex_table[hash]);
		}
		++next;
		for (unsigned int j = 0; j < nr; j++)
			put_page(pages[j]);
		cond_resched();
	}

	if (truncate_op)
		(void)hugetlb_unreserve_pages(inode, (long)start, LONG_MAX, freed);
}

static void hugetlb_vmtruncate(struct inode *inode, loff_t offset)
{
	struct address_space *mapping = inode->i_mapping;
	struct hstate *h = hstate_inode(inode);
	unsigned long pgoff = (unsigned long)(offset >> PAGE_SHIFT);

	BUG_ON(offset & ~huge_page_mask(h));
	i_size_write(inode, offset);
	down_write(&mapping->i_mmap_rwsem);
	if (!RB_EMPTY_ROOT(&mapping->i_mmap))
		hugetlb_vmdelete_list(&mapping->i_mmap, pgoff, 0);
	up_write(&mapping->i_mmap_rwsem);
	remove_inode_hugepages(inode, offset, LLONG_MAX);
}

int hugetlbfs_setattr(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	struct hstate *h = hstate_inode(inode);
	int error;

	error = setattr_prepare(dentry, attr);
	if (error)
		return error;

	if (attr->ia_valid & IA_SIZE) {
		if (attr->ia_size & ~(loff_t)huge_page_mask(h))
			return -EINVAL;
		if (attr->ia_size > inode->i_size)
			i_size_write(inode, attr->ia_size);
		else
			hugetlb_vmtruncate(inode, attr->ia_size);
	}
	setattr_copy(inode, attr);
	__mark_inode_dirty(inode, INODE_DIRTY_SYNC);
	return 0;
}

/* ------------------------------------------------------------ fallocate */

static long hugetlbfs_punch_hole(struct inode *inode, loff_t offset, loff_t len)
{
	struct hstate *h = hstate_inode(inode);
	loff_t hpage_size = (loff_t)huge_page_size(h);
	loff_t hole_start = round_up(offset, hpage_size);
	loff_t hole_end = round_down(offset + len, hpage_size);

	if (hole_end > hole_start) {
		struct address_space *mapping = inode->i_mapping;

		inode_lock(inode);
		down_write(&mapping->i_mmap_rwsem);
		if (!RB_EMPTY_ROOT(&mapping->i_mmap))
			hugetlb_vmdelete_list(&mapping->i_mmap,
					      (unsigned long)(hole_start >> PAGE_SHIFT),
					      (unsigned long)(hole_end >> PAGE_SHIFT));
		up_write(&mapping->i_mmap_rwsem);
		remove_inode_hugepages(inode, hole_start, hole_end);
		inode_unlock(inode);
	}
	return 0;
}

static long hugetlbfs_fallocate(struct file *file, int mode, loff_t offset, loff_t len)
{
	struct inode *inode = file_inode(file);
	struct address_space *mapping = inode->i_mapping;
	struct hstate *h = hstate_inode(inode);
	struct vm_area_struct pseudo_vma;
	loff_t hpage_size = (loff_t)huge_page_size(h);
	unsigned long hpage_shift = huge_page_shift(h);
	unsigned long start, index, end;
	int error;

	if (mode & ~(FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE))
		return -EOPNOTSUPP;
	if (mode & FALLOC_FL_PUNCH_HOLE)
		return hugetlbfs_punch_hole(inode, offset, len);

	start = (unsigned long)(offset >> hpage_shift);
	end = (unsigned long)((offset + len + hpage_size - 1) >> hpage_shift);

	inode_lock(inode);
	error = inode_newsize_ok(inode, offset + len);
	if (error)
		goto out;

	hugetlbfs_pseudo_vma(&pseudo_vma, file);
	for (index = start; index < end; index++) {
		unsigned long addr = index << hpage_shift;
		struct page *page;
		u32 hash;

		cond_resched();
		if (signal_pending(current)) {
			error = -EINTR;
			break;
		}
		/* Memory policies do not exist yet: the pseudo mapping has
		 * none to take from the file. */

		hash = hugetlb_fault_mutex_hash(h, current->mm, &pseudo_vma, mapping, index, addr);
		mutex_lock(&hugetlb_fault_mutex_table[hash]);

		page = find_get_page(mapping, index);
		if (page) {
			put_page(page);
			mutex_unlock(&hugetlb_fault_mutex_table[hash]);
			continue;
		}

		page = alloc_huge_page(&pseudo_vma, addr, 0);
		if (IS_ERR(page)) {
			mutex_unlock(&hugetlb_fault_mutex_table[hash]);
			error = (int)PTR_ERR(page);
			goto out;
		}
		clear_huge_page(page, addr, pages_per_huge_page(h));
		__SetPageUptodate(page);
		error = huge_add_to_page_cache(page, mapping, index);
		if (unlikely(error)) {
			put_page(page);
			mutex_unlock(&hugetlb_fault_mutex_table[hash]);
			goto out;
		}
		mutex_unlock(&hugetlb_fault_mutex_table[hash]);
		/* The page cache keeps its own reference. */
		put_page(page);
		unlock_page(page);
	}

	if (!(mode & FALLOC_FL_KEEP_SIZE) && offset + len > inode->i_size)
		i_size_write(inode, offset + len);
	inode->i_ctime = current_time(inode);
out:
	inode_unlock(inode);
	return error;
}

/* ------------------------------------------------ address-space operations */

static int hugetlbfs_write_begin(struct file *file, struct address_space *mapping, loff_t pos,
				 unsigned int len, unsigned int flags, struct page **pagep,
				 void **fsdata)
{
	return -EINVAL;
}

static int hugetlbfs_write_end(struct file *file, struct address_space *mapping, loff_t pos,
			       unsigned int len, unsigned int copied, struct page *page,
			       void *fsdata)
{
	BUG();
	return -EINVAL;
}

static int hugetlbfs_set_page_dirty(struct page *page)
{
	SetPageDirty(compound_head(page));
	return 0;
}

static int hugetlbfs_migrate_page(struct address_space *mapping, struct page *newpage,
				  struct page *page, int mode)
{
	int rc = migrate_page_move_mapping(mapping, newpage, page, nullptr, mode, 0);

	if (rc != 0)
		return rc;
	migrate_page_copy(newpage, page);
	return 0;
}

const struct address_space_operations hugetlbfs_aops = {
	.set_page_dirty = hugetlbfs_set_page_dirty,
	.write_begin = hugetlbfs_write_begin,
	.write_end = hugetlbfs_write_end,
	.migratepage = hugetlbfs_migrate_page,
};

const struct inode_operations hugetlbfs_inode_operations = {
	.setattr = hugetlbfs_setattr,
};

const struct file_operations hugetlbfs_file_operations = {
	.llseek = default_llseek,
	.read_iter = hugetlbfs_read_iter,
	.mmap = hugetlbfs_file_mmap,
	.fsync = noop_fsync,
	.get_unmapped_area = hugetlb_get_unmapped_area,
	.fallocate = hugetlbfs_fallocate,
};

KOVRA_END_DECLS
