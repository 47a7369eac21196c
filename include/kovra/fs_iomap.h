/* Extent-mapped file I/O: file systems that describe their blocks as
 * extents answer iomap_begin/iomap_end for a position, and the generic
 * actors here do the page-cache and reporting work inside each extent. */
#ifndef KOVRA_FS_IOMAP_H
#define KOVRA_FS_IOMAP_H

#include <kovra/types.h>
#include <kovra/buffer_head.h>

struct inode;
struct kiocb;
struct iov_iter;
struct vm_area_struct;
struct vm_fault;
struct fiemap_extent_info;
struct block_device;

/* Extent types. */
#define EXTENT_HOLE		1	/* no blocks */
#define EXTENT_DELALLOC		2	/* reserved, not allocated */
#define EXTENT_MAPPED		3
#define EXTENT_UNWRITTEN	4	/* allocated, reads as zeros */

/* Extent flags. */
#define EXTENT_NEW		0x01	/* allocated by this request */
#define EXTENT_MERGED		0x10	/* made of several file-system extents */
#define EXTENT_SHARED		0x20	/* blocks shared with another file */

/* blkno of an extent without blocks. */
#define IOMAP_NULL_BLOCK	((sector_t)-1)

/* Request flags of iomap_begin and iomap_end. */
#define MAP_FOR_WRITE		0x1
#define MAP_FOR_ZERO		0x2
#define MAP_FOR_REPORT		0x4

struct iomap {
	sector_t blkno;		/* first 512-byte sector of the extent */
	loff_t offset;		/* file offset of its start */
	u64 length;
	u16 type;
	u16 flags;
	struct block_device *bdev;
};

struct iomap_ops {
	/* The extent that contains pos: it starts at or before pos and may
	 * be shorter than length. */
	int (*iomap_begin)(struct inode *inode, loff_t pos, loff_t length, unsigned flags,
			   struct iomap *iomap);
	/* Optional: commit what iomap_begin set up, knowing how much the
	 * actor did. */
	int (*iomap_end)(struct inode *inode, loff_t pos, loff_t length, ssize_t written,
			 unsigned flags, struct iomap *iomap);
};

/* Works on [pos, pos + length) inside one extent: bytes done or an error. */
typedef loff_t (*iomap_actor_t)(struct inode *inode, loff_t pos, loff_t length, void *data,
				struct iomap *iomap);

KOVRA_BEGIN_DECLS
loff_t iomap_apply(struct inode *inode, loff_t pos, loff_t length, unsigned flags,
		   const struct iomap_ops *ops, void *data, iomap_actor_t actor);
ssize_t iomap_file_buffered_write(struct kiocb *iocb, struct iov_iter *from,
				  const struct iomap_ops *ops);
int iomap_file_dirty(struct inode *inode, loff_t pos, loff_t len, const struct iomap_ops *ops);
int iomap_zero_range(struct inode *inode, loff_t pos, loff_t len, bool *did_zero,
		     const struct iomap_ops *ops);
int iomap_truncate_page(struct inode *inode, loff_t pos, bool *did_zero,
			const struct iomap_ops *ops);
int iomap_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf,
		       const struct iomap_ops *ops);
int iomap_fiemap(struct inode *inode, struct fiemap_extent_info *fieinfo, loff_t start,
		 loff_t len, const struct iomap_ops *ops);
KOVRA_END_DECLS

#endif
