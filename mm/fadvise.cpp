/* fadvise64: advice on how a byte range of a file will be read, acted on
 * by adjusting the file's read-ahead, reading ahead, or writing back and
 * dropping cached pages.  The advice is a hint: failing to act on it is
 * not an error. */
#include <kovra/fadvise.h>
#include <kovra/backing-dev.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/pagemap.h>
#include <kovra/spinlock.h>
#include <kovra/swap.h>
#include <kovra/syscalls.h>
#include <kovra/writeback.h>
#include <uapi/kovra/stat.h>

KOVRA_BEGIN_DECLS

long sys_fadvise64_64(int fd, loff_t offset, loff_t len, int advice)
{
	struct fd f = fdget((unsigned int)fd);
	struct inode *inode;
	struct address_space *mapping;
	struct backing_dev_info *bdi;
	loff_t endbyte;
	unsigned long start_index, end_index, nrpages;
	long ret = 0;

	if (!f.file)
		return -EBADF;

	inode = file_inode(f.file);
	if (S_ISFIFO(inode->i_mode)) {
		ret = -ESPIPE;
		goto out;
	}
	mapping = f.file->f_mapping;
	if (!mapping || len < 0) {
		ret = -EINVAL;
		goto out;
	}
	if (IS_DAX(inode)) {
		if (advice < POSIX_FADV_NORMAL || advice > POSIX_FADV_NOREUSE)
			ret = -EINVAL;
		goto out;
	}

	endbyte = fadvise_endbyte(offset, len);
	bdi = inode_to_bdi(mapping->host);

	switch (advice) {
	case POSIX_FADV_NORMAL:
		f.file->f_ra.ra_pages = (unsigned int)bdi->ra_pages;
		spin_lock(&f.file->f_lock);
		f.file->f_mode &= ~FILE_MODE_RANDOM;
		spin_unlock(&f.file->f_lock);
		break;
	case POSIX_FADV_RANDOM:
		spin_lock(&f.file->f_lock);
		f.file->f_mode |= FILE_MODE_RANDOM;
		spin_unlock(&f.file->f_lock);
		break;
	case POSIX_FADV_SEQUENTIAL:
		f.file->f_ra.ra_pages = (unsigned int)(bdi->ra_pages * 2);
		spin_lock(&f.file->f_lock);
		f.file->f_mode &= ~FILE_MODE_RANDOM;
		spin_unlock(&f.file->f_lock);
		break;
	case POSIX_FADV_WILLNEED:
		/* Pages only partly covered are read too. */
		start_index = (unsigned long)(offset >> PAGE_SHIFT);
		end_index = (unsigned long)(endbyte >> PAGE_SHIFT);
		nrpages = end_index - start_index + 1;
		if (!nrpages)
			nrpages = ~0UL;
		/* The read-ahead's own failures are not the caller's. */
		(void)force_page_cache_readahead(mapping, f.file, start_index, nrpages);
		break;
	case POSIX_FADV_NOREUSE:
		break;
	case POSIX_FADV_DONTNEED:
		if (!inode_write_congested(mapping->host))
			(void)__filemap_fdatawrite_range(mapping, offset, endbyte, WB_SYNC_NONE);
		if (fadvise_dontneed_pages(offset, endbyte, &start_index, &end_index)) {
			unsigned long count = invalidate_mapping_pages(mapping, start_index, end_index);

			/* Pages still waiting in another CPU's LRU batch cannot
			 * be dropped: drain the batches and try once more. */
			if (count < end_index - start_index + 1) {
				lru_add_drain_all();
				invalidate_mapping_pages(mapping, start_index, end_index);
			}
		}
		break;
	default:
		ret = -EINVAL;
	}
out:
	fdput(f);
	return ret;
}

long sys_fadvise64(int fd, loff_t offset, size_t len, int advice)
{
	return sys_fadvise64_64(fd, offset, (loff_t)len, advice);
}

KOVRA_END_DECLS
