/* Buffer heads: one disk block living inside a page-cache page, the rings
 * of them that hang off a page, their single-block I/O, and the page
 * operations that block-mapped files (and the block devices themselves)
 * build from them. */
#ifndef KOVRA_BUFFER_HEAD_H
#define KOVRA_BUFFER_HEAD_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/atomic.h>
#include <kovra/bitops.h>
#include <kovra/gfp.h>

struct page;
struct inode;
struct file;
struct block_device;
struct address_space;
struct writeback_control;
struct vm_area_struct;
struct vm_fault;
struct iomap;

typedef u64 sector_t;

enum bh_state_bits {
	BH_Uptodate = 0,
	BH_Dirty = 1,
	BH_Lock = 2,
	BH_Req = 3,
	BH_Uptodate_Lock = 4,
	BH_Mapped = 5,
	BH_New = 6,
	BH_Async_Read = 7,
	BH_Async_Write = 8,
	BH_Delay = 9,
	BH_Boundary = 10,
	BH_Write_EIO = 11,
	BH_Unwritten = 12,
	BH_Quiet = 13,
	BH_Meta = 14,
	BH_Prio = 15,
	BH_Defer_Completion = 16,
	BH_PrivateStart = 17,
};

struct buffer_head;
typedef void(bh_end_io_t)(struct buffer_head *bh, int uptodate);

struct buffer_head {
	unsigned long b_state;
	struct buffer_head *b_this_page;	/* ring of the page's buffers */
	struct page *b_page;
	sector_t b_blocknr;			/* in units of b_size */
	size_t b_size;
	char *b_data;
	struct block_device *b_bdev;
	bh_end_io_t *b_end_io;
	void *b_private;
	struct list_head b_assoc_buffers;	/* on an inode mapping's list */
	struct address_space *b_assoc_map;
	atomic_t b_count;
};
static_assert(sizeof(struct buffer_head) == 104);

/* A file system's block mapping: file block to device block (contract in
 * Documentation/buffer-heads.md). */
typedef int(get_block_t)(struct inode *inode, sector_t iblock, struct buffer_head *bh_result,
			 int create);

KOVRA_BEGIN_DECLS

#define BUFFER_FNS(bit, name)                                                   \
	static inline void set_buffer_##name(struct buffer_head *bh)            \
	{                                                                       \
		set_bit(BH_##bit, &bh->b_state);                                \
	}                                                                       \
	static inline void clear_buffer_##name(struct buffer_head *bh)          \
	{                                                                       \
		clear_bit(BH_##bit, &bh->b_state);                              \
	}                                                                       \
	static inline bool buffer_##name(const struct buffer_head *bh)          \
	{                                                                       \
		return test_bit(BH_##bit, &bh->b_state);                        \
	}
#define TAS_BUFFER_FNS(bit, name)                                               \
	static inline bool test_set_buffer_##name(struct buffer_head *bh)       \
	{                                                                       \
		return test_and_set_bit(BH_##bit, &bh->b_state);                \
	}                                                                       \
	static inline bool test_clear_buffer_##name(struct buffer_head *bh)     \
	{                                                                       \
		return test_and_clear_bit(BH_##bit, &bh->b_state);              \
	}

BUFFER_FNS(Uptodate, uptodate)
BUFFER_FNS(Dirty, dirty)
TAS_BUFFER_FNS(Dirty, dirty)
BUFFER_FNS(Lock, locked)
BUFFER_FNS(Req, req)
TAS_BUFFER_FNS(Req, req)
BUFFER_FNS(Mapped, mapped)
BUFFER_FNS(New, new)
BUFFER_FNS(Async_Read, async_read)
BUFFER_FNS(Async_Write, async_write)
BUFFER_FNS(Delay, delay)
BUFFER_FNS(Boundary, boundary)
BUFFER_FNS(Write_EIO, write_io_error)
BUFFER_FNS(Unwritten, unwritten)
BUFFER_FNS(Meta, meta)
BUFFER_FNS(Prio, prio)
BUFFER_FNS(Defer_Completion, defer_completion)

#undef BUFFER_FNS
#undef TAS_BUFFER_FNS

/* The soft limit on buffer heads: a tenth of the pages usable for
 * buffers (rounded down first), times the heads that fit in a page. */
#define BH_PER_PAGE (4096 / sizeof(struct buffer_head))
static_assert(BH_PER_PAGE == 39);
static constexpr unsigned long buffer_heads_limit(unsigned long free_buffer_pages)
{
	return (free_buffer_pages * 10 / 100) * BH_PER_PAGE;
}

extern unsigned long max_buffer_heads;
extern int buffer_heads_over_limit;

struct buffer_head *alloc_buffer_head(gfp_t gfp_flags);
void free_buffer_head(struct buffer_head *bh);
/* A null-terminated list of the page's buffers of size bytes, offset 0
 * first; null when size exceeds a page or (without retry) no memory. */
struct buffer_head *alloc_page_buffers(struct page *page, unsigned long size, int retry);
void create_empty_buffers(struct page *page, unsigned long blocksize, unsigned long b_state);
void set_bh_page(struct buffer_head *bh, struct page *page, unsigned long offset);
void init_buffer(struct buffer_head *bh, bh_end_io_t *handler, void *private_);

void __lock_buffer(struct buffer_head *bh);
void unlock_buffer(struct buffer_head *bh);
void __wait_on_buffer(struct buffer_head *bh);

int submit_bh(int op, int op_flags, struct buffer_head *bh);
int _submit_bh(int op, int op_flags, struct buffer_head *bh, unsigned long bio_flags);
void ll_rw_block(int op, int op_flags, int nr, struct buffer_head *bhs[]);
void end_buffer_read_sync(struct buffer_head *bh, int uptodate);
void end_buffer_write_sync(struct buffer_head *bh, int uptodate);

void mark_buffer_dirty(struct buffer_head *bh);
void __brelse(struct buffer_head *bh);
void __bforget(struct buffer_head *bh);
/* Dirties a page that the caller found clean, with its accounting and tag. */
void __set_page_dirty(struct page *page, struct address_space *mapping, int warn);

/* Dirties a page and every buffer on it: 1 when the page became dirty. */
int __set_page_dirty_buffers(struct page *page);
/* Frees the buffers of a locked page: 1 when it has none left. */
int try_to_free_buffers(struct page *page);
void buffer_check_dirty_writeback(struct page *page, bool *dirty, bool *writeback);
/* The metadata buffers of an inode: dirtying one on the inode's behalf
 * puts it on the inode's list; forgetting the list leaves them dirty. */
void mark_buffer_dirty_inode(struct buffer_head *bh, struct inode *inode);
void invalidate_inode_buffers(struct inode *inode);

/* Synchronous single-buffer operations: 0 or -EIO. */
void write_dirty_buffer(struct buffer_head *bh, int op_flags);
int __sync_dirty_buffer(struct buffer_head *bh, int op_flags);
int sync_dirty_buffer(struct buffer_head *bh);
/* 1 when up to date; else 0 with the buffer locked, for bh_submit_read. */
int bh_uptodate_or_lock(struct buffer_head *bh);
int bh_submit_read(struct buffer_head *bh);
void __breadahead(struct block_device *bdev, sector_t block, unsigned size);
/* Starts writing block bblock + 1 when it is cached and dirty. */
void write_boundary_block(struct block_device *bdev, sector_t bblock, unsigned blocksize);
/* Thaws every frozen file system, from a worker. */
void emergency_thaw_all(void);

/* Page operations over a block mapping. */
int block_read_full_page(struct page *page, get_block_t *get_block);
int block_write_full_page(struct page *page, get_block_t *get_block,
			  struct writeback_control *wbc);
int __block_write_full_page(struct inode *inode, struct page *page, get_block_t *get_block,
			    struct writeback_control *wbc, bh_end_io_t *handler);
void mark_buffer_async_write(struct buffer_head *bh);
void end_buffer_async_write(struct buffer_head *bh, int uptodate);
int block_is_partially_uptodate(struct page *page, unsigned long from, unsigned long count);
/* Drops the buffers of the byte range [offset, offset + length) of a
 * locked page. */
void block_invalidatepage(struct page *page, unsigned int offset, unsigned int length);
sector_t generic_block_bmap(struct address_space *mapping, sector_t block, get_block_t *get_block);

int __block_write_begin(struct page *page, loff_t pos, unsigned len, get_block_t *get_block);
/* The same, with the buffers mapped from iomap when get_block is null. */
int __block_write_begin_int(struct page *page, loff_t pos, unsigned len, get_block_t *get_block,
			    const struct iomap *iomap);
int block_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		      struct page **pagep, get_block_t *get_block);
int block_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		    unsigned copied, struct page *page, void *fsdata);
int generic_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		      unsigned copied, struct page *page, void *fsdata);
void page_zero_new_buffers(struct page *page, unsigned from, unsigned to);
int block_commit_write(struct page *page, unsigned from, unsigned to);
int block_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block);
int cont_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		     unsigned flags, struct page **pagep, void **fsdata, get_block_t *get_block,
		     loff_t *bytes);
int generic_cont_expand_simple(struct inode *inode, loff_t size);
/* 0 with the fault's page locked and dirty, or the error with it unlocked
 * (-EFAULT: truncated meanwhile). */
int block_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf, get_block_t *get_block);
int nobh_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_t *get_block);
int nobh_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
		   unsigned copied, struct page *page, void *fsdata);
int nobh_writepage(struct page *page, get_block_t *get_block, struct writeback_control *wbc);
int nobh_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block);

/* The device's buffers, in units of size: the cached one (or null), the
 * one made when needed (null for an invalid size or beyond the device),
 * and the one read up to date (null on error); each with a reference. */
struct buffer_head *__find_get_block(struct block_device *bdev, sector_t block, unsigned size);
struct buffer_head *__getblk_gfp(struct block_device *bdev, sector_t block, unsigned size,
				 gfp_t gfp);
struct buffer_head *__bread_gfp(struct block_device *bdev, sector_t block, unsigned size,
				gfp_t gfp);
/* Cancels a pending write of the device's copy of a block that a file
 * system has just allocated. */
void unmap_underlying_metadata(struct block_device *bdev, sector_t block);
/* Empties the per-CPU buffer lookup caches. */
void invalidate_bh_lrus(void);
void touch_buffer(struct buffer_head *bh);

/* The obsolete bdflush call of the 32-bit table. */
long SyS_bdflush(int func, long data);

static inline void get_bh(struct buffer_head *bh)
{
	bh->b_count.inc();
}

static inline void put_bh(struct buffer_head *bh)
{
	bh->b_count.dec();
}

static inline void brelse(struct buffer_head *bh)
{
	if (bh)
		__brelse(bh);
}

static inline struct buffer_head *__getblk(struct block_device *bdev, sector_t block,
					    unsigned size)
{
	return __getblk_gfp(bdev, block, size, __GFP_MOVABLE);
}

static inline bool trylock_buffer(struct buffer_head *bh)
{
	return !test_and_set_bit_lock(BH_Lock, &bh->b_state);
}

static inline void lock_buffer(struct buffer_head *bh)
{
	if (!trylock_buffer(bh))
		__lock_buffer(bh);
}

static inline void wait_on_buffer(struct buffer_head *bh)
{
	if (buffer_locked(bh))
		__wait_on_buffer(bh);
}

static inline unsigned long bh_offset(const struct buffer_head *bh)
{
	return (unsigned long)bh->b_data & (4096 - 1);
}

static inline void map_bh(struct buffer_head *bh, struct block_device *bdev, sector_t block)
{
	set_buffer_mapped(bh);
	bh->b_bdev = bdev;
	bh->b_blocknr = block;
}

KOVRA_END_DECLS

#endif
