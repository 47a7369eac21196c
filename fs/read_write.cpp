/* The checks before a read or write, the seek operations file systems
 * put in their llseek slot, and the import of user segment vectors. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/read_write.h>
#include <kovra/security.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/uaccess.h>
#include <kovra/uio.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

int rw_verify_area(int read_write, struct file *file, const loff_t *ppos, size_t count)
{
	struct inode *inode = file_inode(file);
	loff_t pos;

	if ((ssize_t)count < 0)
		return -EINVAL;
	pos = *ppos;
	if (pos < 0) {
		if (!(file->f_mode & FILE_MODE_UNSIGNED_OFFSET))
			return -EINVAL;
		/* The end would wrap past 2^64. */
		if (count >= -(u64)pos)
			return -EOVERFLOW;
	} else if ((loff_t)((u64)pos + count) < 0) {
		if (!(file->f_mode & FILE_MODE_UNSIGNED_OFFSET))
			return -EINVAL;
	}

	if (READ_ONCE(inode->i_flctx) && mandatory_lock(inode)) {
		int ret = locks_mandatory_area(inode, file, pos, pos + (loff_t)count - 1,
					       read_write == READ ? 0 : 1);

		if (ret < 0)
			return ret;
	}
	return security_file_permission(file, read_write == READ ? PERM_READ : PERM_WRITE);
}
EXPORT_SYMBOL(rw_verify_area);

loff_t vfs_setpos(struct file *file, loff_t offset, loff_t maxsize)
{
	if (offset < 0 && !(file->f_mode & FILE_MODE_UNSIGNED_OFFSET))
		return -EINVAL;
	if (offset > maxsize)
		return -EINVAL;
	if (offset != file->f_pos) {
		file->f_pos = offset;
		file->f_version = 0;
	}
	return offset;
}
EXPORT_SYMBOL(vfs_setpos);

loff_t generic_file_llseek_size(struct file *file, loff_t offset, int whence, loff_t maxsize,
				loff_t eof)
{
	switch (whence) {
	case SEEK_END:
		offset += eof;
		break;
	case SEEK_CUR:
		/* Telling the position needs no lock: a racing seek makes
		 * the answer stale either way. */
		if (offset == 0)
			return file->f_pos;
		spin_lock(&file->f_lock);
		offset = vfs_setpos(file, file->f_pos + offset, maxsize);
		spin_unlock(&file->f_lock);
		return offset;
	case SEEK_DATA:
		/* The whole file is data. */
		if (offset >= eof)
			return -ENXIO;
		break;
	case SEEK_HOLE:
		/* One virtual hole at the end. */
		if (offset >= eof)
			return -ENXIO;
		offset = eof;
		break;
	}
	return vfs_setpos(file, offset, maxsize);
}
EXPORT_SYMBOL(generic_file_llseek_size);

loff_t generic_file_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file->f_mapping->host;

	return generic_file_llseek_size(file, offset, whence, inode->i_sb->s_maxbytes,
					i_size_read(inode));
}
EXPORT_SYMBOL(generic_file_llseek);

loff_t fixed_size_llseek(struct file *file, loff_t offset, int whence, loff_t size)
{
	if (whence > SEEK_END)
		return -EINVAL;
	return generic_file_llseek_size(file, offset, whence, size, size);
}
EXPORT_SYMBOL(fixed_size_llseek);

loff_t no_seek_end_llseek(struct file *file, loff_t offset, int whence)
{
	return no_seek_end_llseek_size(file, offset, whence, OFFSET_MAX);
}
EXPORT_SYMBOL(no_seek_end_llseek);

loff_t no_seek_end_llseek_size(struct file *file, loff_t offset, int whence, loff_t size)
{
	if (whence != SEEK_SET && whence != SEEK_CUR)
		return -EINVAL;
	return generic_file_llseek_size(file, offset, whence, size, 0);
}
EXPORT_SYMBOL(no_seek_end_llseek_size);

loff_t noop_llseek(struct file *file, loff_t offset, int whence)
{
	return file->f_pos;
}
EXPORT_SYMBOL(noop_llseek);

loff_t no_llseek(struct file *file, loff_t offset, int whence)
{
	return -ESPIPE;
}
EXPORT_SYMBOL(no_llseek);

loff_t default_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *inode = file_inode(file);
	loff_t retval;

	inode_lock(inode);
	switch (whence) {
	case SEEK_END:
		offset += i_size_read(inode);
		break;
	case SEEK_CUR:
		if (offset == 0) {
			retval = file->f_pos;
			goto out;
		}
		offset += file->f_pos;
		break;
	case SEEK_DATA:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		break;
	case SEEK_HOLE:
		if (offset >= inode->i_size) {
			retval = -ENXIO;
			goto out;
		}
		offset = inode->i_size;
		break;
	}
	retval = -EINVAL;
	if (offset >= 0 || (file->f_mode & FILE_MODE_UNSIGNED_OFFSET)) {
		if (offset != file->f_pos) {
			file->f_pos = offset;
			file->f_version = 0;
		}
		retval = offset;
	}
out:
	inode_unlock(inode);
	return retval;
}
EXPORT_SYMBOL(default_llseek);

loff_t vfs_llseek(struct file *file, loff_t offset, int whence)
{
	loff_t (*fn)(struct file *, loff_t, int) = no_llseek;

	if ((file->f_mode & FILE_MODE_LSEEK) && file->f_op->llseek)
		fn = file->f_op->llseek;
	return fn(file, offset, whence);
}
EXPORT_SYMBOL(vfs_llseek);

unsigned long iov_shorten(struct iovec *iov, unsigned long nr_segs, size_t to)
{
	unsigned long seg = 0;
	size_t len = 0;

	while (seg < nr_segs) {
		seg++;
		if (len + iov->iov_len >= to) {
			iov->iov_len = to - len;
			break;
		}
		len += iov->iov_len;
		iov++;
	}
	return seg;
}
EXPORT_SYMBOL(iov_shorten);

ssize_t rw_copy_check_uvector(int type, const struct iovec __user *uvector,
			      unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_pointer, struct iovec **ret_pointer)
{
	struct iovec *iov = fast_pointer;
	ssize_t ret = 0;
	unsigned long seg;

	if (nr_segs == 0)
		goto out;
	if (nr_segs > UIO_MAXIOV) {
		ret = -EINVAL;
		goto out;
	}
	if (nr_segs > fast_segs) {
		iov = (struct iovec *)kmalloc_array(nr_segs, sizeof(struct iovec), GFP_KERNEL);
		if (!iov) {
			ret = -ENOMEM;
			goto out;
		}
	}
	if (copy_from_user(iov, uvector, nr_segs * sizeof(*uvector))) {
		ret = -EFAULT;
		goto out;
	}

	for (seg = 0; seg < nr_segs; seg++) {
		void __user *buf = iov[seg].iov_base;
		ssize_t len = (ssize_t)iov[seg].iov_len;

		if (len < 0) {
			ret = -EINVAL;
			goto out;
		}
		if (type >= 0 && !access_ok(buf, (size_t)len)) {
			ret = -EFAULT;
			goto out;
		}
		/* The whole call moves at most MAX_RW_COUNT: later segments
		 * become empty. */
		if ((size_t)len > MAX_RW_COUNT - (size_t)ret) {
			len = (ssize_t)(MAX_RW_COUNT - (size_t)ret);
			iov[seg].iov_len = (size_t)len;
		}
		ret += len;
	}
out:
	*ret_pointer = iov;
	return ret;
}
EXPORT_SYMBOL(rw_copy_check_uvector);

KOVRA_END_DECLS
