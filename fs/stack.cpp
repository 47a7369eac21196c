/* What a stacked file system copies from the inode below its own. */
#include <kovra/fs_stack.h>
#include <kovra/fs.h>

KOVRA_BEGIN_DECLS

void fsstack_copy_inode_size(struct inode *dst, struct inode *src)
{
	dst->i_size = src->i_size;
	dst->i_blocks = src->i_blocks;
}

void fsstack_copy_attr_all(struct inode *dest, const struct inode *src)
{
	dest->i_mode = src->i_mode;
	dest->i_uid = src->i_uid;
	dest->i_gid = src->i_gid;
	dest->i_rdev = src->i_rdev;
	dest->i_atime = src->i_atime;
	dest->i_mtime = src->i_mtime;
	dest->i_ctime = src->i_ctime;
	dest->i_blkbits = src->i_blkbits;
	dest->i_flags = src->i_flags;
	set_nlink(dest, src->i_nlink);
}

KOVRA_END_DECLS
