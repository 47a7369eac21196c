/* Block I/O descriptors: one operation on a run of sectors of a block
 * device with the memory segments it moves, their allocators (bio sets)
 * and completion with chaining. */
#ifndef KOVRA_BIO_H
#define KOVRA_BIO_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/bvec.h>
#include <kovra/spinlock_types.h>
#include <kovra/workqueue.h>

struct block_device;
struct request_queue;
struct io_context;
struct cgroup_subsys_state;
struct bio_integrity_payload;
struct bio_set;
struct kmem_cache;
struct mempool_s;
struct workqueue_struct;
struct bio;

typedef void(bio_end_io_t)(struct bio *);

/* The operation, in the top 3 bits of bi_opf. */
enum req_opf {
	REQ_OP_READ = 0,
	REQ_OP_WRITE = 1,
	REQ_OP_DISCARD = 2,
	REQ_OP_SECURE_ERASE = 3,
	REQ_OP_WRITE_SAME = 4,
	REQ_OP_FLUSH = 5,
};
#define BIO_OP_SHIFT 29

/* Flag bits below the operation, shared by a bio's bi_opf and a
 * request's cmd_flags. */
enum rq_flag_bits {
	__REQ_FAILFAST_DEV = 0,
	__REQ_FAILFAST_TRANSPORT = 1,
	__REQ_FAILFAST_DRIVER = 2,
	__REQ_SYNC = 3,
	__REQ_META = 4,
	__REQ_PRIO = 5,
	__REQ_NOIDLE = 6,
	__REQ_INTEGRITY = 7,
	__REQ_FUA = 8,
	__REQ_PREFLUSH = 9,
	__REQ_RAHEAD = 10,
	__REQ_THROTTLED = 11,
	__REQ_SORTED = 12,
	__REQ_SOFTBARRIER = 13,
	__REQ_NOMERGE = 14,
	__REQ_STARTED = 15,
	__REQ_DONTPREP = 16,
	__REQ_QUEUED = 17,
	__REQ_ELVPRIV = 18,
	__REQ_FAILED = 19,
	__REQ_QUIET = 20,
	__REQ_PREEMPT = 21,
	__REQ_ALLOCED = 22,
	__REQ_COPY_USER = 23,
	__REQ_FLUSH_SEQ = 24,
	__REQ_IO_STAT = 25,
	__REQ_MIXED_MERGE = 26,
	__REQ_PM = 27,
	__REQ_HASHED = 28,
	__REQ_MQ_INFLIGHT = 29,
	__REQ_NR_BITS = 30,
};
#define REQ_FAILFAST_DEV	(1U << __REQ_FAILFAST_DEV)
#define REQ_FAILFAST_TRANSPORT	(1U << __REQ_FAILFAST_TRANSPORT)
#define REQ_FAILFAST_DRIVER	(1U << __REQ_FAILFAST_DRIVER)
#define REQ_SYNC	(1U << __REQ_SYNC)
#define REQ_META	(1U << __REQ_META)
#define REQ_PRIO	(1U << __REQ_PRIO)
#define REQ_NOIDLE	(1U << __REQ_NOIDLE)
#define REQ_INTEGRITY	(1U << __REQ_INTEGRITY)
#define REQ_FUA		(1U << __REQ_FUA)
#define REQ_PREFLUSH	(1U << __REQ_PREFLUSH)
#define REQ_RAHEAD	(1U << __REQ_RAHEAD)
#define REQ_THROTTLED	(1U << __REQ_THROTTLED)
#define REQ_SORTED	(1U << __REQ_SORTED)
#define REQ_SOFTBARRIER	(1U << __REQ_SOFTBARRIER)
#define REQ_NOMERGE	(1U << __REQ_NOMERGE)
#define REQ_STARTED	(1U << __REQ_STARTED)
#define REQ_DONTPREP	(1U << __REQ_DONTPREP)
#define REQ_QUEUED	(1U << __REQ_QUEUED)
#define REQ_ELVPRIV	(1U << __REQ_ELVPRIV)
#define REQ_FAILED	(1U << __REQ_FAILED)
#define REQ_QUIET	(1U << __REQ_QUIET)
#define REQ_PREEMPT	(1U << __REQ_PREEMPT)
#define REQ_ALLOCED	(1U << __REQ_ALLOCED)
#define REQ_COPY_USER	(1U << __REQ_COPY_USER)
#define REQ_FLUSH_SEQ	(1U << __REQ_FLUSH_SEQ)
#define REQ_IO_STAT	(1U << __REQ_IO_STAT)
#define REQ_MIXED_MERGE	(1U << __REQ_MIXED_MERGE)
#define REQ_PM		(1U << __REQ_PM)
#define REQ_HASHED	(1U << __REQ_HASHED)
#define REQ_MQ_INFLIGHT	(1U << __REQ_MQ_INFLIGHT)
#define REQ_FAILFAST_MASK (REQ_FAILFAST_DEV | REQ_FAILFAST_TRANSPORT | REQ_FAILFAST_DRIVER)
/* What a request takes from its first bio, and what a clone copies. */
#define REQ_COMMON_MASK	0x3FFU
#define REQ_CLONE_MASK	0x3FFU
/* A request or bio with any of these never merges. */
#define REQ_NOMERGE_FLAGS (REQ_NOMERGE | REQ_STARTED | REQ_SOFTBARRIER | REQ_FLUSH_SEQ | \
			   REQ_FUA | REQ_PREFLUSH)
static_assert(REQ_NOMERGE_FLAGS == 0x100e300, "merge-refusing flag bits");

/* State flags in bi_flags bits 0-9; bits 12-15 hold the vector pool index. */
#define BF_SEGS_VALID	1
#define BF_CLONED	2
#define BF_BOUNCED	3
#define BF_USER_MAPPED	4
#define BF_NULL_MAPPED	5
#define BF_QUIET	6
#define BF_CHAIN	7
#define BF_REFFED	8
#define BVEC_POOL_BITS	4
#define BVEC_POOL_OFFSET 12
#define BVEC_POOL_IDX(bio) ((unsigned int)((bio)->bi_flags >> BVEC_POOL_OFFSET))
/* Bits bio_reset keeps. */
#define BIO_RESET_BITS	10

#define BIO_POOL_SIZE	2
#define BIO_INLINE_VECS	4
#define BIO_MAX_PAGES	256
#define BVEC_POOL_NR	6
#define BVEC_POOL_MAX	(BVEC_POOL_NR - 1)

/* The cookie a make_request_fn returns; all ones is none. */
typedef unsigned int blk_qc_t;
#define BLK_QC_T_NONE 0xFFFFFFFFU

struct bio {
	struct bio *bi_next;
	struct block_device *bi_bdev;
	int bi_error;
	unsigned int bi_opf;
	unsigned short bi_flags;
	unsigned short bi_ioprio;
	struct bvec_iter bi_iter;
	unsigned int bi_phys_segments;
	unsigned int bi_seg_front_size;
	unsigned int bi_seg_back_size;
	atomic_t __bi_remaining;
	bio_end_io_t *bi_end_io;
	void *bi_private;
	struct io_context *bi_ioc;
	struct cgroup_subsys_state *bi_css;
	struct bio_integrity_payload *bi_integrity;
	unsigned short bi_vcnt;
	unsigned short bi_max_vecs;	/* bio_reset clears what comes before */
	atomic_t __bi_cnt;
	struct bio_vec *bi_io_vec;
	struct bio_set *bi_pool;
	struct bio_vec bi_inline_vecs[];
};

#define BIO_RESET_BYTES offsetof(struct bio, bi_max_vecs)

/* A FIFO of bios linked through bi_next. */
struct bio_list {
	struct bio *head;
	struct bio *tail;
};

struct bio_set {
	struct kmem_cache *bio_slab;
	unsigned int front_pad;
	struct mempool_s *bio_pool;
	struct mempool_s *bvec_pool;
	struct mempool_s *bio_integrity_pool;
	struct mempool_s *bvec_integrity_pool;
	spinlock_t rescue_lock;
	struct bio_list rescue_list;
	struct work_struct rescue_work;
	struct workqueue_struct *rescue_workqueue;
};

/* One vector size class. */
struct biovec_slab {
	int nr_vecs;
	const char *name;
	struct kmem_cache *slab;
};

static inline unsigned int bio_op(const struct bio *bio)
{
	return bio->bi_opf >> BIO_OP_SHIFT;
}

static inline void bio_set_op_attrs(struct bio *bio, unsigned int op, unsigned int flags)
{
	bio->bi_opf = (op << BIO_OP_SHIFT) | flags;
}

static inline bool op_is_write(unsigned int op)
{
	return op & 1;
}

static inline bool bio_flagged(const struct bio *bio, unsigned int bit)
{
	return (bio->bi_flags & (1U << bit)) != 0;
}

static inline void bio_set_flag(struct bio *bio, unsigned int bit)
{
	bio->bi_flags = (unsigned short)(bio->bi_flags | (1U << bit));
}

static inline void bio_clear_flag(struct bio *bio, unsigned int bit)
{
	bio->bi_flags = (unsigned short)(bio->bi_flags & ~(1U << bit));
}

static inline unsigned int bio_sectors(const struct bio *bio)
{
	return bio->bi_iter.bi_size >> 9;
}

static inline u64 bio_end_sector(const struct bio *bio)
{
	return bio->bi_iter.bi_sector + bio_sectors(bio);
}

/* Discards and secure erases name a range and move no data. */
static inline bool bio_has_data(const struct bio *bio)
{
	return bio && bio->bi_iter.bi_size && bio_op(bio) != REQ_OP_DISCARD &&
	       bio_op(bio) != REQ_OP_SECURE_ERASE;
}

/* Operations whose bi_size is a range, not bytes of the vector. */
static inline bool bio_no_advance_iter(const struct bio *bio)
{
	return bio_op(bio) == REQ_OP_DISCARD || bio_op(bio) == REQ_OP_SECURE_ERASE ||
	       bio_op(bio) == REQ_OP_WRITE_SAME;
}

static inline void bio_advance_iter(const struct bio *bio, struct bvec_iter *iter,
				    unsigned int bytes)
{
	if (bio_no_advance_iter(bio))
		iter->bi_size -= bytes;
	else
		bvec_iter_advance(bio->bi_io_vec, iter, bytes);
}

#define bio_iter_iovec(bio, iter) bvec_iter_bvec((bio)->bi_io_vec, (iter))

/* Every segment from the bio's cursor on. */
#define bio_for_each_segment(bvl, bio, iter)                               \
	for (iter = (bio)->bi_iter;                                         \
	     (iter).bi_size && ((bvl = bio_iter_iovec((bio), (iter))), 1);  \
	     bio_advance_iter((bio), &(iter), (bvl).bv_len))

static inline void bio_list_init(struct bio_list *bl)
{
	bl->head = bl->tail = nullptr;
}

static inline bool bio_list_empty(const struct bio_list *bl)
{
	return bl->head == nullptr;
}

static inline void bio_list_add(struct bio_list *bl, struct bio *bio)
{
	bio->bi_next = nullptr;
	if (bl->tail)
		bl->tail->bi_next = bio;
	else
		bl->head = bio;
	bl->tail = bio;
}

static inline void bio_list_merge(struct bio_list *bl, struct bio_list *bl2)
{
	if (!bl2->head)
		return;
	if (bl->tail)
		bl->tail->bi_next = bl2->head;
	else
		bl->head = bl2->head;
	bl->tail = bl2->tail;
}

static inline struct bio *bio_list_pop(struct bio_list *bl)
{
	struct bio *bio = bl->head;

	if (bio) {
		bl->head = bl->head->bi_next;
		if (!bl->head)
			bl->tail = nullptr;
		bio->bi_next = nullptr;
	}
	return bio;
}

KOVRA_BEGIN_DECLS
/* The set file systems allocate from. */
extern struct bio_set *fs_bio_set;
extern struct biovec_slab bvec_slabs[BVEC_POOL_NR];

void bio_init(struct bio *bio);
void bio_reset(struct bio *bio);
/* bs null: from the general allocator, at most 1024 vectors.  Null on
 * failure. */
struct bio *bio_alloc_bioset(gfp_t gfp_mask, unsigned int nr_iovecs, struct bio_set *bs);
void bio_put(struct bio *bio);
void bio_endio(struct bio *bio);
/* parent completes only after bio did, with the first error of either. */
void bio_chain(struct bio *bio, struct bio *parent);

struct bio_vec *bvec_alloc(gfp_t gfp_mask, int nr, unsigned long *idx, struct mempool_s *pool);
void bvec_free(struct mempool_s *pool, struct bio_vec *bv, unsigned int idx);
unsigned int bvec_nr_vecs(unsigned short idx);
struct mempool_s *biovec_create_pool(int pool_entries);

struct bio_set *bioset_create(unsigned int pool_size, unsigned int front_pad);
struct bio_set *bioset_create_nobvec(unsigned int pool_size, unsigned int front_pad);
void bioset_free(struct bio_set *bs);

blk_qc_t submit_bio(struct bio *bio);
blk_qc_t generic_make_request(struct bio *bio);
/* Submits and waits: the bio's error. */
int submit_bio_wait(struct bio *bio);
void punt_bios_to_rescuer(struct bio_set *bs);
void zero_fill_bio(struct bio *bio);
struct bio *next_bio(struct bio *bio, unsigned int nr_pages, gfp_t gfp);

/* Integrity payloads and the charging of bios to I/O contexts and block
 * control groups. */
void bio_integrity_init(void);
[[nodiscard]] int bioset_integrity_create(struct bio_set *bs, int pool_size);
void bioset_integrity_free(struct bio_set *bs);
void bio_integrity_free(struct bio *bio);
void bio_disassociate_task(struct bio *bio);
/* 0, or -EBUSY when the bio is charged already; -ENOENT when the task
 * has no I/O context. */
int bio_associate_blkcg(struct bio *bio, struct cgroup_subsys_state *blkcg_css);
int bio_associate_current(struct bio *bio);
void bio_clone_blkcg_association(struct bio *dst, struct bio *src);
static inline struct bio_integrity_payload *bio_integrity(const struct bio *bio)
{
	return (bio->bi_opf & REQ_INTEGRITY) ? bio->bi_integrity : nullptr;
}

/* An integrity payload follows its bio through advances, trims and
 * clones; 0 or -ENOMEM from the clone. */
void bio_integrity_advance(struct bio *bio, unsigned int bytes_done);
void bio_integrity_trim(struct bio *bio, unsigned int offset, unsigned int sectors);
int bio_integrity_clone(struct bio *bio, struct bio *bio_src, gfp_t gfp_mask);

/* Moving the cursor (bytes), trimming to a sector range, and splitting
 * the first sectors off as a clone (null when none could be made). */
void bio_advance(struct bio *bio, unsigned int bytes);
void bio_trim(struct bio *bio, int offset, int size);
struct bio *bio_split(struct bio *bio, int sectors, gfp_t gfp, struct bio_set *bs);
/* A clone sharing the source's vector, and one with a vector of its own
 * holding only what is left of the source. */
void __bio_clone_fast(struct bio *bio, struct bio *bio_src);
struct bio *bio_clone_fast(struct bio *bio, gfp_t gfp_mask, struct bio_set *bs);
struct bio *bio_clone_bioset(struct bio *bio_src, gfp_t gfp_mask, struct bio_set *bs);
/* Bytes added (len) or 0; the pc form keeps to the queue's limits. */
int bio_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int offset);
int bio_add_pc_page(struct request_queue *q, struct bio *bio, struct page *page, unsigned int len,
		    unsigned int offset);
unsigned int bio_phys_segments(struct request_queue *q, struct bio *bio);
/* A page for each filled vector (0 or -ENOMEM, none kept), and back. */
int bio_alloc_pages(struct bio *bio, gfp_t gfp_mask);
void bio_free_pages(struct bio *bio);
/* Copies along both chains until either ends. */
void bio_copy_data(struct bio *dst, struct bio *src);
/* A direct read's pages are dirtied before submission, and those that
 * lost it meanwhile again after completion, from a worker. */
void bio_set_pages_dirty(struct bio *bio);
void bio_check_pages_dirty(struct bio *bio);

static inline struct bio *bio_alloc(gfp_t gfp_mask, unsigned int nr_iovecs)
{
	return bio_alloc_bioset(gfp_mask, nr_iovecs, fs_bio_set);
}

static inline struct bio *bio_kmalloc(gfp_t gfp_mask, unsigned int nr_iovecs)
{
	return bio_alloc_bioset(gfp_mask, nr_iovecs, nullptr);
}
KOVRA_END_DECLS

#endif
