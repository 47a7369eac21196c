/* Segment vectors and the I/O iterator: one cursor through which reads,
 * writes, socket messages and splices move data between kernel memory and
 * user segments, kernel segments, page fragments or a pipe's ring. */
#ifndef KOVRA_UIO_H
#define KOVRA_UIO_H

#include <kovra/types.h>
#include <kovra/uaccess.h>
#include <asm/checksum.h>

struct page;
struct bio_vec;
struct pipe_inode_info;

/* One user-space segment (the layout user programs pass). */
struct iovec {
	void __user *iov_base;
	size_t iov_len;
};
static_assert(sizeof(struct iovec) == 16);

/* One kernel segment: the same layout, so arrays of either can be
 * walked by one loop. */
struct kvec {
	void *iov_base;
	size_t iov_len;
};
static_assert(sizeof(struct kvec) == 16 && offsetof(struct kvec, iov_len) == 8);

/* One segment of a 32-bit caller. */
struct compat_iovec {
	u32 iov_base;
	u32 iov_len;
};
static_assert(sizeof(struct compat_iovec) == 8);

/* Direction in bit 0, kind above it. */
#define READ		0
#define WRITE		1
#define ITER_IOVEC	0
#define ITER_KVEC	2
#define ITER_BVEC	4
#define ITER_PIPE	8

/* Segments per imported vector; the largest single read or write. */
#define UIO_FASTIOV	8
#define UIO_MAXIOV	1024
#define MAX_RW_COUNT	0x7ffff000UL

struct iov_iter {
	int type;
	size_t iov_offset;
	size_t count;
	union {
		const struct iovec *iov;
		const struct kvec *kvec;
		const struct bio_vec *bvec;
		struct pipe_inode_info *pipe;
	};
	union {
		unsigned long nr_segs;
		int idx;
	};
};

static inline bool iter_is_iovec(const struct iov_iter *i)
{
	return !(i->type & (ITER_KVEC | ITER_BVEC | ITER_PIPE));
}
static inline int iov_iter_rw(const struct iov_iter *i)
{
	return i->type & (READ | WRITE);
}
static inline size_t iov_iter_count(const struct iov_iter *i)
{
	return i->count;
}
/* Cuts the iterator's reach to `count` bytes (never extends it). */
static inline void iov_iter_truncate(struct iov_iter *i, u64 count)
{
	if (i->count > count)
		i->count = count;
}
static inline void iov_iter_reexpand(struct iov_iter *i, size_t count)
{
	i->count = count;
}

KOVRA_BEGIN_DECLS
void iov_iter_init(struct iov_iter *i, int direction, const struct iovec *iov,
		   unsigned long nr_segs, size_t count);
void iov_iter_kvec(struct iov_iter *i, int direction, const struct kvec *kvec,
		   unsigned long nr_segs, size_t count);
void iov_iter_bvec(struct iov_iter *i, int direction, const struct bio_vec *bvec,
		   unsigned long nr_segs, size_t count);
/* The caller holds the pipe's mutex for the iterator's life (stated on
 * the definition, where the pipe's type is complete). */
void iov_iter_pipe(struct iov_iter *i, int direction, struct pipe_inode_info *pipe,
		   size_t count);

/* 0 with *iov the array to free (null when the caller's was used), or a
 * negative error with *iov null. */
__must_check int import_iovec(int type, const struct iovec __user *uvector, unsigned nr_segs,
			      unsigned fast_segs, struct iovec **iov, struct iov_iter *i);
__must_check int compat_import_iovec(int type, const struct compat_iovec __user *uvector,
				     unsigned nr_segs, unsigned fast_segs, struct iovec **iov,
				     struct iov_iter *i);
__must_check int import_single_range(int rw, void __user *buf, size_t len, struct iovec *iov,
				     struct iov_iter *i);
const void *dup_iter(struct iov_iter *new_, struct iov_iter *old, gfp_t flags);

size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);
size_t copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i);
size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset,
				      size_t bytes);
size_t iov_iter_zero(size_t bytes, struct iov_iter *i);
size_t csum_and_copy_to_iter(const void *addr, size_t bytes, __wsum *csum, struct iov_iter *i);
size_t csum_and_copy_from_iter(void *addr, size_t bytes, __wsum *csum, struct iov_iter *i);

void iov_iter_advance(struct iov_iter *i, size_t size);
size_t iov_iter_single_seg_count(const struct iov_iter *i);
int iov_iter_fault_in_readable(struct iov_iter *i, size_t bytes);
unsigned long iov_iter_alignment(const struct iov_iter *i);
unsigned long iov_iter_gap_alignment(const struct iov_iter *i);
int iov_iter_npages(const struct iov_iter *i, int maxpages);
ssize_t iov_iter_get_pages(struct iov_iter *i, struct page **pages, size_t maxsize,
			   unsigned maxpages, size_t *start);
ssize_t iov_iter_get_pages_alloc(struct iov_iter *i, struct page ***pages, size_t maxsize,
				 size_t *start);
KOVRA_END_DECLS

#endif
