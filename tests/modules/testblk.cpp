/* The block test double: RAM disks "testblk<n>" whose make_request_fn
 * copies to and from sparse pages (a sector never written reads as
 * zeros).  Knobs: count, capacity (512-byte sectors), logical_block_size,
 * minors, ro, rw_page (offer the single-page operation too),
 * fail_sector (a bio touching it ends with -EIO) and prealloc (every
 * block exists from the start, so that writing to the disk never takes
 * memory: a swap area on it really frees what it swaps out).  With mode=rq
 * the disk has a request-based queue instead: its request_fn fetches
 * requests and a worker completes them delay_us later; debugfs
 * "testblk<n>/requests" and ".../merges" count the requests it saw and the
 * bios merged into them.  Request mode also takes wc and fua (a volatile
 * write cache, with or without FUA of its own; ".../flushes" counts the
 * cache flushes), softirq (requests complete through the block softirq,
 * reported from a work item), timeout (jiffies), timeout_nth and timeout_answer (the
 * nth request is never completed, and the time-out handler answers with
 * that value: 1 complete it with -ETIMEDOUT, 2 give it more time and
 * complete it late) and requeue_nth (the nth request goes back to the
 * queue once).  With mode=mq the disk has a multi-queue queue of
 * nr_hw_queues hardware queues of queue_depth tags (shared_tags: every
 * disk after the first uses the first one's tag set); its queue_rq starts
 * each request and a worker completes it through blk_mq_complete_request;
 * wc, fua, timeout, timeout_nth, timeout_answer and requeue_nth hold
 * there too, and busy_nth makes queue_rq answer BUSY once for the nth
 * request, stopping the context for a millisecond.  Range operations:
 * discard (with discard_granularity in bytes, discard_max sectors,
 * discard_zeroes: discarded sectors read back zeroed, discard_refuse: the
 * device turns each discard down with -EOPNOTSUPP) and write_same (the
 * most sectors of one write-same); bounce_pfn (the highest page frame it
 * reaches); badblocks (the disk keeps a bad-block list, shown in sysfs);
 * in request mode runtime_pm with autosuspend_ms (the queue follows the
 * runtime PM of a device "testblk<n>-pm") and packet commands (TEST UNIT
 * READY, START STOP and READ/WRITE(10); others fail).  integrity=1 or 3
 * (request modes) registers a T10 type 1 or 3 CRC profile whose tuples
 * the device keeps beside the data (a test may damage one as it is read
 * back); scsi (request mode) answers INQUIRY and READ CAPACITY(10) too,
 * fails other opcodes with CHECK CONDITION and sense data, hands its
 * ioctls to the generic SCSI code and registers its queue with bsg, and
 * debugfs ".../pc_timeout" shows the last packet command's timeout.
 * With dax the blocks are whole pages made at creation and direct_access
 * hands out their frames, one page at a time, so that files on the disk
 * can bypass the page cache; bios reach the same pages.  With removable
 * the disk reports media events (no rw_page, no SCSI ioctls): its
 * check_events answers with the bits latched in debugfs
 * "testblk<n>_media" and clears those it is asked to.  Loaded by the VM tests
 * and linked into the self-test image, whose tests make disks of their
 * own through testblk_create. */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/debugfs.h>
#include <kovra/sched.h>
#include <kovra/timer.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/genhd.h>
#include <kovra/gfp.h>
#include <kovra/byteorder.h>
#include <kovra/pm_runtime.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/mm.h>
#include <kovra/module_record.h>
#include <kovra/moduleparam.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/bsg.h>
#include <kovra/t10-pi.h>
#include <kovra/fs.h>
#include <kovra/libfs.h>
#include <kovra/uaccess.h>
#include <kovra/vmalloc.h>
#include <asm/set_memory.h>
#include "testblk.h"

KOVRA_BEGIN_DECLS

/* Built in, the self-tests make the disks they need themselves. */
#ifdef MODULE
static int count = 1;
#else
static int count;
#endif
module_param(count, int, 0444);
static unsigned long long capacity = 131072;
module_param(capacity, ullong, 0444);
static int logical_block_size = 512;
module_param(logical_block_size, int, 0444);
static int minors = 1;
module_param(minors, int, 0444);
static bool ro;
module_param(ro, bool, 0444);
static bool rw_page;
module_param(rw_page, bool, 0444);
static long fail_sector = -1;
module_param(fail_sector, long, 0444);
static bool prealloc;
module_param(prealloc, bool, 0444);
static char mode[8] = "bio";
module_param_string(mode, mode, sizeof(mode), 0444);
static unsigned int delay_us;
module_param(delay_us, uint, 0444);
static bool wc;
module_param(wc, bool, 0444);
static bool fua;
module_param(fua, bool, 0444);
static bool softirq;
module_param(softirq, bool, 0444);
static unsigned int timeout;
module_param(timeout, uint, 0444);
static unsigned int timeout_nth;
module_param(timeout_nth, uint, 0444);
static int timeout_answer = BLK_EH_HANDLED;
module_param(timeout_answer, int, 0444);
static unsigned int requeue_nth;
module_param(requeue_nth, uint, 0444);
static unsigned int nr_hw_queues = 1;
module_param(nr_hw_queues, uint, 0444);
static unsigned int queue_depth = 64;
module_param(queue_depth, uint, 0444);
static bool shared_tags;
module_param(shared_tags, bool, 0444);
static unsigned int busy_nth;
module_param(busy_nth, uint, 0444);

/* Range operations, bouncing, bad blocks and runtime PM. */
static bool discard;
module_param(discard, bool, 0444);
static unsigned int discard_granularity;
module_param(discard_granularity, uint, 0444);
static unsigned int discard_max;
module_param(discard_max, uint, 0444);
static bool discard_zeroes;
module_param(discard_zeroes, bool, 0444);
static bool discard_refuse;
module_param(discard_refuse, bool, 0444);
static unsigned int write_same;
module_param(write_same, uint, 0444);
static unsigned long bounce_pfn;
module_param(bounce_pfn, ulong, 0444);
static bool badblocks;
module_param(badblocks, bool, 0444);
static bool runtime_pm;
module_param(runtime_pm, bool, 0444);
static int autosuspend_ms = -1;
module_param(autosuspend_ms, int, 0444);

/* Integrity metadata: a T10 profile of type 1 or 3 (CRC guards). */
static unsigned int integrity;
module_param(integrity, uint, 0444);

/* Removable media: the disk answers check_events with what debugfs
 * "testblk<n>_media" latched. */
static bool removable;
module_param(removable, bool, 0444);

/* A SCSI responder for packet commands, with the generic SCSI ioctls. */
static bool scsi;
module_param(scsi, bool, 0444);

/* Direct access. */
static bool dax;
module_param(dax, bool, 0444);

/* Partition tables. */
static unsigned long long native_capacity;
module_param(native_capacity, ullong, 0444);
static bool ext_devt;
module_param(ext_devt, bool, 0444);

#define TESTBLK_MAX 8

static int testblk_major;
static DEFINE_MUTEX(testblk_lock);
static struct testblk *testblk_devs[TESTBLK_MAX];
static int testblk_users;

/* The slot of the disk's block idx in the two-level table; the second
 * level is made on demand when make is set.  Null when there is none. */
static void **testblk_slot(struct testblk *tb, unsigned long idx, bool make)
{
	void **leaf = tb->chunks[idx / TESTBLK_PER_CHUNK];

	if (!leaf) {
		if (!make)
			return nullptr;
		leaf = (void **)kzalloc(TESTBLK_PER_CHUNK * sizeof(void *), GFP_NOIO);
		if (!leaf)
			return nullptr;
		tb->chunks[idx / TESTBLK_PER_CHUNK] = leaf;
	}
	return &leaf[idx % TESTBLK_PER_CHUNK];
}

/* Copies len bytes between buf and the disk at byte offset pos; a block
 * is made on the first write to it. */
static int testblk_copy(struct testblk *tb, u64 pos, char *buf, unsigned int len, bool write)
{
	while (len) {
		unsigned long idx = (unsigned long)(pos >> PAGE_SHIFT);
		unsigned int off = (unsigned int)(pos & (PAGE_SIZE - 1));
		unsigned int n = min(len, (unsigned int)PAGE_SIZE - off);
		void **slot = testblk_slot(tb, idx, write);
		char *data = slot ? (char *)*slot : nullptr;

		if (write) {
			if (!slot)
				return -ENOMEM;
			if (!data) {
				data = (char *)kzalloc(PAGE_SIZE, GFP_NOIO);
				if (!data)
					return -ENOMEM;
				*slot = data;
			}
			memcpy(data + off, buf, n);
		} else if (data) {
			memcpy(buf, data + off, n);
		} else {
			memset(buf, 0, n);
		}
		pos += n;
		buf += n;
		len -= n;
	}
	return 0;
}

static bool testblk_touches_fail(struct testblk *tb, u64 sector, u64 nr)
{
	return tb->fail_sector >= 0 && (u64)tb->fail_sector >= sector &&
	       (u64)tb->fail_sector < sector + nr;
}

/* Range operations, packet commands and runtime PM. */

/* A discard keeps the blocks; with discard_zeroes they read back zeroed. */
static void testblk_discard_range(struct testblk *tb, u64 sector, u64 nr)
{
	u64 pos = sector << 9, end = (sector + nr) << 9;

	if (!tb->discard_zeroes)
		return;
	while (pos < end) {
		unsigned long idx = (unsigned long)(pos >> PAGE_SHIFT);
		unsigned int off = (unsigned int)(pos & (PAGE_SIZE - 1));
		u64 n = min(end - pos, (u64)(PAGE_SIZE - off));
		void **slot;

		if (!tb->chunks[idx / TESTBLK_PER_CHUNK]) {
			/* Nothing was ever written in this chunk. */
			pos = (u64)(idx / TESTBLK_PER_CHUNK + 1) * TESTBLK_PER_CHUNK << PAGE_SHIFT;
			continue;
		}
		slot = testblk_slot(tb, idx, false);
		if (slot && *slot)
			memset((char *)*slot + off, 0, (size_t)n);
		pos += n;
	}
}

/* The block in the vector, over and over. */
static int testblk_write_same_range(struct testblk *tb, u64 sector, u64 nr, const struct bio_vec *bv)
{
	u64 pos = sector << 9, end = (sector + nr) << 9;
	char *block = (char *)page_address(bv->bv_page) + bv->bv_offset;

	for (; pos < end; pos += bv->bv_len) {
		int err = testblk_copy(tb, pos, block, bv->bv_len, true);

		if (err)
			return err;
	}
	return 0;
}

/* Discard and write-same, in either mode: 1 when op is neither. */
static int testblk_range_op(struct testblk *tb, unsigned int op, u64 sector, u64 nr,
			    const struct bio_vec *bv)
{
	switch (op) {
	case REQ_OP_DISCARD:
	case REQ_OP_SECURE_ERASE:
		if (tb->discard_refuse)
			return -EOPNOTSUPP;
		testblk_discard_range(tb, sector, nr);
		return 0;
	case REQ_OP_WRITE_SAME:
		return testblk_write_same_range(tb, sector, nr, bv);
	default:
		return 1;
	}
}

/* Copies the request's data at byte offset pos, noting the pages of its
 * first segments as the driver gets them (bounced or not). */
static int testblk_rq_copy(struct testblk *tb, struct request *rq, u64 pos, bool write)
{
	unsigned int seg = 0;
	struct bio *bio;

	__rq_for_each_bio(bio, rq) {
		struct bio_vec bv;
		struct bvec_iter iter;

		bio_for_each_segment(bv, bio, iter) {
			char *buf = (char *)page_address(bv.bv_page) + bv.bv_offset;
			int err;

			if (seg < ARRAY_SIZE(tb->last_pages))
				tb->last_pages[seg] = bv.bv_page;
			seg++;
			err = testblk_copy(tb, pos, buf, bv.bv_len, write);
			if (err)
				return err;
			pos += bv.bv_len;
		}
	}
	return 0;
}

static int testblk_pc(struct testblk *tb, struct request *rq);

/* The SCSI responder: INQUIRY and READ CAPACITY(10) answer from the
 * disk's make, other unknown opcodes end with CHECK CONDITION and the
 * sense of an invalid opcode, and every command reports its residual. */
#define TESTBLK_SCSI_CHECK_CONDITION	0x02
#define TESTBLK_SCSI_SENSE_LEN		18

/* Copies len bytes of buf into the request's data; the bytes copied. */
static unsigned int testblk_pc_fill(struct request *rq, const unsigned char *buf, unsigned int len)
{
	unsigned int done = 0;
	struct bio *bio;

	__rq_for_each_bio(bio, rq) {
		struct bio_vec bv;
		struct bvec_iter iter;

		bio_for_each_segment(bv, bio, iter) {
			unsigned int n = min(bv.bv_len, len - done);

			memcpy((char *)page_address(bv.bv_page) + bv.bv_offset, buf + done, n);
			done += n;
			if (done == len)
				return done;
		}
	}
	return done;
}

static int testblk_scsi_pc(struct testblk *tb, struct request *rq)
{
	unsigned int lbs = queue_logical_block_size(rq->q);
	unsigned char data[36] = {};
	unsigned int len;

	tb->last_pc_timeout = rq->timeout;
	switch (rq->cmd[0]) {
	case 0x12:	/* INQUIRY: a direct-access device */
		data[2] = 5;
		data[3] = 2;
		data[4] = sizeof(data) - 5;
		memcpy(&data[8], TESTBLK_SCSI_VENDOR, 8);
		memcpy(&data[16], TESTBLK_SCSI_PRODUCT, 16);
		memcpy(&data[32], "0001", 4);
		len = min_t(unsigned int, get_unaligned_be16(&rq->cmd[3]), sizeof(data));
		break;
	case 0x25:	/* READ CAPACITY(10): the last block and the block size */
		put_unaligned_be32((u32)(get_capacity(tb->disk) * 512 / lbs - 1), &data[0]);
		put_unaligned_be32(lbs, &data[4]);
		len = 8;
		break;
	case 0x00:
	case 0x1B:
	case 0x28:
	case 0x2A: {
		int err = testblk_pc(tb, rq);

		if (!err)
			rq->resid_len = 0;
		return err;
	}
	default:
		if (rq->sense) {
			unsigned char *sense = (unsigned char *)rq->sense;

			memset(sense, 0, TESTBLK_SCSI_SENSE_LEN);
			sense[0] = 0x70;	/* current error, fixed format */
			sense[2] = 0x05;	/* ILLEGAL REQUEST */
			sense[7] = TESTBLK_SCSI_SENSE_LEN - 8;
			sense[12] = 0x20;	/* INVALID COMMAND OPERATION CODE */
			rq->sense_len = TESTBLK_SCSI_SENSE_LEN;
		}
		rq->errors = TESTBLK_SCSI_CHECK_CONDITION;
		return 0;
	}
	len = testblk_pc_fill(rq, data, min(len, blk_rq_bytes(rq)));
	rq->resid_len = blk_rq_bytes(rq) - len;
	return 0;
}

static int testblk_scsi_ioctl(struct block_device *bdev, fmode_t mode, unsigned int cmd,
			      unsigned long arg)
{
	return scsi_cmd_blk_ioctl(bdev, mode, cmd, (void __user *)arg);
}

/* Packet commands: TEST UNIT READY, START STOP UNIT and READ/WRITE(10)
 * in logical blocks; anything else fails. */
static int testblk_pc(struct testblk *tb, struct request *rq)
{
	unsigned int lbs = queue_logical_block_size(rq->q);

	tb->nr_pc++;
	switch (rq->cmd[0]) {
	case 0x00:	/* TEST UNIT READY: always */
		return 0;
	case 0x1B:
		tb->last_start_stop = rq->cmd[4];
		return 0;
	case 0x28:
	case 0x2A: {
		u64 pos = (u64)get_unaligned_be32(&rq->cmd[2]) * lbs;
		unsigned int bytes = (unsigned int)get_unaligned_be16(&rq->cmd[7]) * lbs;
		bool write = rq->cmd[0] == 0x2A;

		if (bytes != blk_rq_bytes(rq) || write != (rq_data_dir(rq) != 0) ||
		    pos + bytes > tb->nr_pages * PAGE_SIZE)
			return -EIO;
		return testblk_rq_copy(tb, rq, pos, write);
	}
	default:
		return -EIO;
	}
}

static int testblk_runtime_suspend(struct device *dev)
{
	struct testblk *tb = container_of(dev, struct testblk, pm_dev);
	int err = blk_pre_runtime_suspend(tb->queue);

	if (err)
		return err;
	tb->nr_pm_suspends++;
	blk_post_runtime_suspend(tb->queue, 0);
	return 0;
}

static int testblk_runtime_resume(struct device *dev)
{
	struct testblk *tb = container_of(dev, struct testblk, pm_dev);

	blk_pre_runtime_resume(tb->queue);
	tb->nr_pm_resumes++;
	blk_post_runtime_resume(tb->queue, 0);
	return 0;
}

static const struct dev_pm_ops testblk_pm_ops = {
	.runtime_suspend = testblk_runtime_suspend,
	.runtime_resume = testblk_runtime_resume,
};

static const struct device_type testblk_pm_type = {
	.name = "testblk_pm",
	.pm = &testblk_pm_ops,
};

/* Embedded in the disk's record, freed with it. */
static void testblk_pm_release(struct device *dev)
{
}

/* The queue's limits and flags of the knobs above. */
static void testblk_range_setup(struct testblk *tb, const struct testblk_config *cfg)
{
	struct request_queue *q = tb->queue;

	tb->last_start_stop = -1;
	if (cfg->discard) {
		queue_flag_set_unlocked(QF_DISCARD, q);
		q->limits.discard_granularity = cfg->discard_granularity ? cfg->discard_granularity
									 : queue_logical_block_size(q);
		blk_queue_max_discard_sectors(q, cfg->discard_max ? cfg->discard_max : 0xFFFFFFFFU >> 9);
		q->limits.discard_zeroes_data = cfg->discard_zeroes;
		tb->discard_zeroes = cfg->discard_zeroes;
		tb->discard_refuse = cfg->discard_refuse;
	}
	if (cfg->write_same)
		blk_queue_max_write_same_sectors(q, cfg->write_same);
	if (cfg->bounce_pfn)
		blk_queue_bounce_limit(q, ((u64)cfg->bounce_pfn << PAGE_SHIFT) | (PAGE_SIZE - 1));
}

/* Runtime PM of request mode: a device of the disk's own, active, whose
 * callbacks are the queue's pre and post hooks. */
static int testblk_pm_setup(struct testblk *tb, const struct testblk_config *cfg)
{
	int err;

	if (!cfg->runtime_pm || !cfg->rq_mode)
		return 0;
	device_initialize(&tb->pm_dev);
	tb->pm_dev.type = &testblk_pm_type;
	tb->pm_dev.release = testblk_pm_release;
	err = dev_set_name(&tb->pm_dev, "testblk%d-pm", tb->index);
	if (err) {
		put_device(&tb->pm_dev);
		return err;
	}
	tb->runtime_pm = true;
	blk_pm_runtime_init(tb->queue, &tb->pm_dev);
	pm_runtime_set_active(&tb->pm_dev);
	pm_runtime_enable(&tb->pm_dev);
	/* Busy from now on, so that the delay counts from here. */
	blk_set_runtime_active(tb->queue);
	pm_runtime_set_autosuspend_delay(&tb->pm_dev, cfg->autosuspend_ms);
	return 0;
}

static void testblk_pm_teardown(struct testblk *tb)
{
	if (!tb->runtime_pm)
		return;
	pm_runtime_disable(&tb->pm_dev);
	put_device(&tb->pm_dev);
	tb->runtime_pm = false;
}

/* Integrity metadata: the device keeps the tuples of each logical block
 * beside the data, as a disk formatted with protection information
 * would.  Blocks never written carry the escape tags, which verification
 * skips. */
static int testblk_integrity_setup(struct testblk *tb, const struct testblk_config *cfg)
{
	unsigned long nr;

	if (!cfg->integrity)
		return 0;
	if (cfg->integrity != 1 && cfg->integrity != 3)
		return -EINVAL;
	nr = (unsigned long)(cfg->capacity * 512 / queue_logical_block_size(tb->queue));
	tb->tuple_chunks = (struct t10_pi_tuple **)kcalloc(nr / TESTBLK_TUPLES_PER_CHUNK + 1,
							   sizeof(struct t10_pi_tuple *), GFP_KERNEL);
	if (!tb->tuple_chunks)
		return -ENOMEM;
	tb->nr_tuples = nr;
	tb->integrity_type = cfg->integrity;
	tb->corrupt_tuple = -1;
	return 0;
}

/* The stored tuple of a logical block; null for one never written (its
 * chunk made, all escape tags, when make). */
struct t10_pi_tuple *testblk_tuple(struct testblk *tb, unsigned long idx, bool make)
{
	struct t10_pi_tuple **chunk;

	if (idx >= tb->nr_tuples)
		return nullptr;
	chunk = &tb->tuple_chunks[idx / TESTBLK_TUPLES_PER_CHUNK];
	if (!*chunk && make) {
		*chunk = (struct t10_pi_tuple *)kmalloc(PAGE_SIZE, GFP_NOIO);
		if (*chunk)
			memset(*chunk, 0xFF, PAGE_SIZE);
	}
	return *chunk ? *chunk + idx % TESTBLK_TUPLES_PER_CHUNK : nullptr;
}

static void testblk_integrity_free(struct testblk *tb)
{
	if (!tb->tuple_chunks)
		return;
	for (unsigned long c = 0; c <= tb->nr_tuples / TESTBLK_TUPLES_PER_CHUNK; c++)
		kfree(tb->tuple_chunks[c]);
	kfree(tb->tuple_chunks);
}

static void testblk_integrity_register(struct testblk *tb)
{
	struct blk_integrity bi = {};

	if (!tb->integrity_type)
		return;
	bi.profile = tb->integrity_type == 1 ? &t10_pi_type1_crc : &t10_pi_type3_crc;
	bi.tuple_size = sizeof(struct t10_pi_tuple);
	bi.flags = BLK_INTEGRITY_DEVICE_CAPABLE;
	blk_integrity_register(tb->disk, &bi);
}

/* Stores a write's tuples, or hands a read the stored ones (the one at
 * corrupt_tuple with its guard flipped). */
static int testblk_integrity_transfer(struct testblk *tb, struct request *rq, bool write)
{
	unsigned int lbs = queue_logical_block_size(rq->q);
	struct bio *bio;

	if (!tb->tuple_chunks)
		return 0;
	__rq_for_each_bio(bio, rq) {
		struct bio_integrity_payload *bip = bio_integrity(bio);
		unsigned long idx = (unsigned long)(bio->bi_iter.bi_sector * 512 / lbs);
		struct bvec_iter iter;
		struct bio_vec iv;

		if (!bip)
			continue;
		tb->last_prot_bytes = bip->bip_iter.bi_size;
		bip_for_each_vec(iv, bip, iter) {
			char *p = (char *)page_address(iv.bv_page) + iv.bv_offset;

			for (unsigned int off = 0; off + sizeof(struct t10_pi_tuple) <= iv.bv_len;
			     off += sizeof(struct t10_pi_tuple), idx++) {
				struct t10_pi_tuple *t = (struct t10_pi_tuple *)(p + off);
				struct t10_pi_tuple *stored = testblk_tuple(tb, idx, write);

				if (idx >= tb->nr_tuples || (write && !stored))
					return -EIO;
				if (write) {
					*stored = *t;
					continue;
				}
				if (stored)
					*t = *stored;
				else
					memset(t, 0xFF, sizeof(*t));
				if ((long)idx == __atomic_load_n(&tb->corrupt_tuple, __ATOMIC_RELAXED))
					t->guard_tag ^= 0xFFFF;
			}
		}
	}
	return 0;
}

static void testblk_bio_seen_add(struct testblk *tb, struct bio *bio)
{
	unsigned int idx = __atomic_fetch_add(&tb->nr_bios_seen, 1, __ATOMIC_RELAXED);

	if (idx < TESTBLK_SEEN_MAX)
		tb->bios[idx] = { bio_op(bio), bio->bi_iter.bi_sector, bio_sectors(bio), bio->bi_vcnt,
				  bio->bi_vcnt ? bio->bi_io_vec[0].bv_page : nullptr };
}

static blk_qc_t testblk_make_request(struct request_queue *q, struct bio *bio)
{
	struct testblk *tb = (struct testblk *)q->queuedata;
	u64 sector = bio->bi_iter.bi_sector;
	bool write = op_is_write(bio_op(bio));
	int rw = write ? 1 : 0;
	unsigned long start = jiffies;
	struct bio_vec bv;
	struct bvec_iter iter;
	int err = 0;

	tb->nr_bios++;
	testblk_bio_seen_add(tb, bio);
	if (bio_op(bio) != REQ_OP_READ && bio_op(bio) != REQ_OP_WRITE) {
		err = testblk_range_op(tb, bio_op(bio), sector, bio_sectors(bio), bio->bi_io_vec);
		if (err > 0)
			err = 0;
		goto out;
	}
	if (testblk_touches_fail(tb, sector, bio_sectors(bio))) {
		err = -EIO;
		goto out;
	}
	generic_start_io_acct(rw, bio_sectors(bio), &tb->disk->part0);
	bio_for_each_segment(bv, bio, iter) {
		char *buf = (char *)page_address(bv.bv_page) + bv.bv_offset;

		err = testblk_copy(tb, sector << 9, buf, bv.bv_len, write);
		if (err)
			break;
		sector += bv.bv_len >> 9;
	}
	generic_end_io_acct(rw, &tb->disk->part0, start);
out:
	bio->bi_error = err;
	bio_endio(bio);
	return BLK_QC_T_NONE;
}

static int testblk_rw_page(struct block_device *bdev, u64 sector, struct page *page, bool is_write)
{
	struct testblk *tb = (struct testblk *)bdev->bd_disk->private_data;

	if (testblk_touches_fail(tb, sector, PAGE_SIZE >> 9))
		return -EIO;
	return testblk_copy(tb, sector << 9, (char *)page_address(page), PAGE_SIZE, is_write);
}

static const struct block_device_operations testblk_fops = {
	.owner = THIS_MODULE,
};

static const struct block_device_operations testblk_scsi_fops = {
	.ioctl = testblk_scsi_ioctl,
	.owner = THIS_MODULE,
};

/* Removable media: events latched in tb->media are reported until a check
 * asks to clear them, as a drive keeps its unit-attention state. */
static unsigned int testblk_check_events(struct gendisk *disk, unsigned int clearing)
{
	struct testblk *tb = (struct testblk *)disk->private_data;
	unsigned int events = __atomic_load_n(&tb->media, __ATOMIC_RELAXED);

	__atomic_fetch_add(&tb->nr_check_events, 1UL, __ATOMIC_RELAXED);
	__atomic_fetch_and(&tb->media, ~clearing, __ATOMIC_RELAXED);
	return events;
}

static const struct block_device_operations testblk_removable_fops = {
	.check_events = testblk_check_events,
	.owner = THIS_MODULE,
};

static const struct block_device_operations testblk_page_fops = {
	.rw_page = testblk_rw_page,
	.owner = THIS_MODULE,
};

/* Direct access. */

/* A block of the disk: direct access hands out whole page frames. */
static void *testblk_new_block(struct testblk *tb)
{
	if (tb->dax)
		return (void *)__get_free_page(GFP_KERNEL | __GFP_ZERO);
	return kzalloc(PAGE_SIZE, GFP_KERNEL);
}

/* Blocks are separate pages, so no more than one is addressable from a
 * sector. */
static long testblk_direct_access(struct block_device *bdev, u64 sector, void **kaddr,
				  pfn_t *pfn, long size)
{
	struct testblk *tb = (struct testblk *)bdev->bd_disk->private_data;
	unsigned long idx = (unsigned long)(sector >> (PAGE_SHIFT - 9));
	void **slot;

	if (idx >= tb->nr_pages)
		return -ERANGE;
	slot = testblk_slot(tb, idx, false);
	if (!slot || !*slot)
		return -EIO;
	__atomic_fetch_add(&tb->nr_direct_access, 1UL, __ATOMIC_RELAXED);
	*kaddr = *slot;
	*pfn = (pfn_t)(slow_virt_to_phys(*slot) >> PAGE_SHIFT);
	return PAGE_SIZE;
}

static const struct block_device_operations testblk_dax_fops = {
	.direct_access = testblk_direct_access,
	.owner = THIS_MODULE,
};

static const struct block_device_operations testblk_dax_page_fops = {
	.rw_page = testblk_rw_page,
	.direct_access = testblk_direct_access,
	.owner = THIS_MODULE,
};

/* Partition tables: a driver hiding the end of its disk until asked
 * (a host protected area), extended partition numbers, writes behind the
 * page cache and a re-read of the table ("rescan" in debugfs). */

static void testblk_unlock_native_capacity(struct gendisk *disk)
{
	struct testblk *tb = (struct testblk *)disk->private_data;

	tb->nr_native_unlocks++;
	set_capacity(disk, tb->native_capacity);
}

static const struct block_device_operations testblk_native_fops = {
	.unlock_native_capacity = testblk_unlock_native_capacity,
	.owner = THIS_MODULE,
};

int testblk_write_sectors(struct testblk *tb, u64 sector, const void *buf, unsigned int len)
{
	if (((sector << 9) + len + PAGE_SIZE - 1) >> PAGE_SHIFT > tb->nr_pages)
		return -EINVAL;
	return testblk_copy(tb, sector << 9, (char *)buf, len, true);
}

int testblk_rescan(struct testblk *tb)
{
	struct block_device *bdev = bdget_disk(tb->disk, 0);
	int err;

	if (!bdev)
		return -ENOMEM;
	err = blkdev_get(bdev, FMODE_READ, nullptr);
	if (err)
		return err;
	mutex_lock(&bdev->bd_mutex);
	err = rescan_partitions(tb->disk, bdev);
	mutex_unlock(&bdev->bd_mutex);
	blkdev_put(bdev, FMODE_READ);
	return err;
}

static ssize_t testblk_rescan_write(struct file *file, const char __user *buf, size_t count,
				    loff_t *ppos)
{
	int err = testblk_rescan((struct testblk *)file->private_data);

	return err ? err : (ssize_t)count;
}

static const struct file_operations testblk_rescan_fops = {
	.write = testblk_rescan_write,
	.open = simple_open,
};

/* Before the disk is added: its operations, store and numbers. */
static void testblk_part_setup(struct testblk *tb, const struct testblk_config *cfg)
{
	tb->native_capacity = cfg->native_capacity;
	if (cfg->native_capacity && tb->disk->fops == &testblk_fops)
		tb->disk->fops = &testblk_native_fops;
	if (cfg->ext_devt)
		tb->disk->flags |= DISK_FL_EXT_DEVT;
}

/* After: the debugfs files (the directory is the request modes' too). */
static void testblk_part_debugfs(struct testblk *tb)
{
	char name[16];

	if (IS_ERR_OR_NULL(tb->debug_dir)) {
		snprintf(name, sizeof(name), "testblk%d", tb->index);
		tb->debug_dir = debugfs_create_dir(name, nullptr);
	}
	if (IS_ERR_OR_NULL(tb->debug_dir))
		return;
	debugfs_create_file("rescan", 0200, tb->debug_dir, tb, &testblk_rescan_fops);
	debugfs_create_ulong("native_unlocks", 0444, tb->debug_dir, &tb->nr_native_unlocks);
}

static void testblk_part_teardown(struct testblk *tb)
{
	if (!IS_ERR_OR_NULL(tb->debug_dir))
		debugfs_remove_recursive(tb->debug_dir);
	tb->debug_dir = nullptr;
}

/* Request mode. */

static unsigned long testblk_seq;

/* Moves the request's data; 0 or the error to end it with. */
static int testblk_rq_transfer(struct testblk *tb, struct request *rq)
{
	u64 sector = blk_rq_pos(rq);
	bool write = op_is_write(req_op(rq));
	int err;

	if (rq->cmd_type == REQ_TYPE_BLOCK_PC)
		return tb->scsi ? testblk_scsi_pc(tb, rq) : testblk_pc(tb, rq);
	if (req_op(rq) == REQ_OP_FLUSH && tb->fail_flush)
		return -EIO;
	if (req_op(rq) != REQ_OP_READ && req_op(rq) != REQ_OP_WRITE) {
		err = testblk_range_op(tb, req_op(rq), sector, blk_rq_sectors(rq),
				       rq->bio ? rq->bio->bi_io_vec : nullptr);
		return err > 0 ? 0 : err;
	}
	if (testblk_touches_fail(tb, sector, blk_rq_sectors(rq)))
		return -EIO;
	err = testblk_rq_copy(tb, rq, sector << 9, write);
	return err ? err : testblk_integrity_transfer(tb, rq, write);
}

/* The module may not take the kernel's locks and lists itself: the
 * queue's own lock guards the request_fn, and requests reach the worker
 * through a stack that is pushed and taken whole with atomics. */
static void testblk_push(struct request **headp, struct request *rq)
{
	struct request *head = __atomic_load_n(headp, __ATOMIC_RELAXED);

	do {
		rq->completion_data = head;
	} while (!__atomic_compare_exchange_n(headp, &head, rq, false, __ATOMIC_RELEASE,
					      __ATOMIC_RELAXED));
}

static void testblk_rq_push(struct testblk *tb, struct request *rq)
{
	testblk_push(&tb->done_head, rq);
}

/* Takes a whole stack, oldest first. */
static struct request *testblk_take(struct request **headp)
{
	struct request *rq = __atomic_exchange_n(headp, nullptr, __ATOMIC_ACQUIRE), *order = nullptr;

	while (rq) {
		struct request *next = (struct request *)rq->completion_data;

		rq->completion_data = order;
		order = rq;
		rq = next;
	}
	return order;
}

static void testblk_rq_done(struct work_struct *work)
{
	struct testblk *tb = container_of(work, struct testblk, done_work);
	struct request *rq, *order;

	if (tb->delay_us)
		msleep((tb->delay_us + 999) / 1000);
	if (__atomic_exchange_n(&tb->late, false, __ATOMIC_ACQ_REL))
		msleep(100);
	order = testblk_take(&tb->done_head);
	while (order) {
		rq = order;
		order = (struct request *)rq->completion_data;
		rq->completion_data = nullptr;
		if (tb->set) {
			blk_mq_complete_request(rq, testblk_rq_transfer(tb, rq));
		} else if (tb->softirq) {
			/* The data moves here, where it may sleep; the
			 * interrupt only reports the outcome. */
			rq->errors = testblk_rq_transfer(tb, rq);
			testblk_push(&tb->irq_head, rq);
		} else {
			int err = testblk_rq_transfer(tb, rq);

			/* A packet command's status, for its submitter
			 * (the SCSI responder sets its own). */
			if (rq->cmd_type == REQ_TYPE_BLOCK_PC && (err || !tb->scsi))
				rq->errors = err;
			blk_end_request_all(rq, err);
		}
	}
	if (tb->softirq)
		queue_work(system_wq, &tb->irq_work);
}

/* The device's interrupt: it only reports the requests done. */
static void testblk_irq(struct work_struct *work)
{
	struct testblk *tb = container_of(work, struct testblk, irq_work);
	struct request *order = testblk_take(&tb->irq_head);

	while (order) {
		struct request *rq = order;

		order = (struct request *)rq->completion_data;
		rq->completion_data = nullptr;
		blk_complete_request(rq);
	}
}

static void testblk_softirq_done(struct request *rq)
{
	struct testblk *tb = (struct testblk *)rq->q->queuedata;
	int err = rq->errors;

	__atomic_fetch_add(&tb->nr_softirq_done, 1, __ATOMIC_RELAXED);
	__atomic_store_n(&tb->last_done_cpu, (int)task_cpu(current), __ATOMIC_RELAXED);
	blk_end_request_all(rq, err);
}

static enum blk_eh_timer_return testblk_timed_out(struct request *rq)
{
	struct testblk *tb = (struct testblk *)rq->q->queuedata;

	__atomic_fetch_add(&tb->nr_timeouts, 1, __ATOMIC_RELAXED);
	switch (tb->timeout_answer) {
	case BLK_EH_HANDLED:
		rq->errors = -ETIMEDOUT;
		return BLK_EH_HANDLED;
	case BLK_EH_RESET_TIMER:
		/* The device answers after all, well after the handler
		 * returned and well before the new deadline. */
		rq->timeout = 30 * HZ;
		testblk_rq_push(tb, rq);
		__atomic_store_n(&tb->late, true, __ATOMIC_RELEASE);
		queue_work(system_wq, &tb->done_work);
		return BLK_EH_RESET_TIMER;
	default:
		return (enum blk_eh_timer_return)tb->timeout_answer;
	}
}

/* Called with the queue lock held. */
static void testblk_request_fn(struct request_queue *q)
{
	struct testblk *tb = (struct testblk *)q->queuedata;
	struct request *rq;
	bool any = false;

	if (__atomic_load_n(&tb->hold, __ATOMIC_ACQUIRE))
		return;
	while ((rq = blk_fetch_request(q)) != nullptr) {
		unsigned int nr_bios = 0;
		struct bio *bio;

		__rq_for_each_bio(bio, rq)
			nr_bios++;
		tb->nr_requests++;
		tb->nr_merges += nr_bios ? nr_bios - 1 : 0;
		if (req_op(rq) == REQ_OP_FLUSH)
			tb->nr_flushes++;
		if (tb->nr_seen < TESTBLK_SEEN_MAX)
			tb->seen[tb->nr_seen++] = { __atomic_fetch_add(&testblk_seq, 1, __ATOMIC_RELAXED),
						    blk_rq_pos(rq), blk_rq_sectors(rq), nr_bios,
						    rq_data_dir(rq) != 0, req_op(rq) == REQ_OP_FLUSH,
						    (rq->cmd_flags & REQ_FUA) != 0 };
		if (tb->nr_requests == tb->requeue_nth && !tb->requeued) {
			/* Busy once: it comes back a little later. */
			tb->requeued = true;
			blk_requeue_request(q, rq);
			blk_delay_queue(q, 1);
			break;
		}
		/* Lost by the device: only the time-out handling sees it
		 * again. */
		if (tb->nr_requests == tb->timeout_nth)
			continue;
		testblk_rq_push(tb, rq);
		any = true;
	}
	if (any)
		queue_work(system_wq, &tb->done_work);
}

/* Multi-queue mode. */

static void testblk_mq_seen(struct testblk *tb, struct request *rq,
			    const struct blk_mq_queue_data *bd, unsigned int hctx)
{
	unsigned int idx = __atomic_load_n(&tb->nr_seen, __ATOMIC_RELAXED);
	unsigned int nr_bios = 0;
	struct bio *bio;

	__rq_for_each_bio(bio, rq)
		nr_bios++;
	__atomic_fetch_add(&tb->nr_merges, nr_bios ? nr_bios - 1 : 0, __ATOMIC_RELAXED);
	do {
		if (idx >= TESTBLK_SEEN_MAX)
			return;
	} while (!__atomic_compare_exchange_n(&tb->nr_seen, &idx, idx + 1, false, __ATOMIC_ACQ_REL,
					      __ATOMIC_RELAXED));
	tb->seen[idx] = { __atomic_fetch_add(&testblk_seq, 1, __ATOMIC_RELAXED), blk_rq_pos(rq),
			  blk_rq_sectors(rq), nr_bios, rq_data_dir(rq) != 0,
			  req_op(rq) == REQ_OP_FLUSH, (rq->cmd_flags & REQ_FUA) != 0, bd->last,
			  bd->list != nullptr, hctx };
}

static int testblk_queue_rq(struct blk_mq_hw_ctx *hctx, const struct blk_mq_queue_data *bd)
{
	struct testblk *tb = (struct testblk *)hctx->queue->queuedata;
	struct request *rq = bd->rq;
	int answer = __atomic_exchange_n(&tb->answer_once, 0, __ATOMIC_ACQ_REL);
	unsigned long n;

	if (answer)
		return answer;
	n = __atomic_add_fetch(&tb->nr_requests, 1, __ATOMIC_RELAXED);
	if (n == tb->busy_nth) {
		/* Out of room for a moment: the context stays stopped until
		 * the device has room again. */
		blk_mq_stop_hw_queue(hctx);
		if (!__atomic_load_n(&tb->busy_hold, __ATOMIC_ACQUIRE))
			blk_mq_delay_queue(hctx, 1);
		return BLK_MQ_RQ_QUEUE_BUSY;
	}
	testblk_mq_seen(tb, rq, bd, hctx->queue_num);
	if (req_op(rq) == REQ_OP_FLUSH)
		__atomic_fetch_add(&tb->nr_flushes, 1, __ATOMIC_RELAXED);
	blk_mq_start_request(rq);
	if (n == tb->requeue_nth && !__atomic_exchange_n(&tb->requeued, true, __ATOMIC_ACQ_REL)) {
		/* Back once: it comes again a moment later. */
		blk_mq_requeue_request(rq);
		blk_mq_delay_kick_requeue_list(hctx->queue, 1);
		return BLK_MQ_RQ_QUEUE_OK;
	}
	/* Lost by the device: only the time-out handling sees it again. */
	if (n == tb->timeout_nth)
		return BLK_MQ_RQ_QUEUE_OK;
	testblk_rq_push(tb, rq);
	queue_work(system_wq, &tb->done_work);
	return BLK_MQ_RQ_QUEUE_OK;
}

static void testblk_mq_complete(struct request *rq)
{
	struct testblk *tb = (struct testblk *)rq->q->queuedata;

	__atomic_fetch_add(&tb->nr_softirq_done, 1, __ATOMIC_RELAXED);
	__atomic_store_n(&tb->last_done_cpu, (int)task_cpu(current), __ATOMIC_RELAXED);
	blk_mq_end_request(rq, rq->errors);
}

static enum blk_eh_timer_return testblk_mq_timed_out(struct request *rq, bool reserved)
{
	return testblk_timed_out(rq);
}

static const struct blk_mq_ops testblk_mq_ops = {
	.queue_rq = testblk_queue_rq,
	.timeout = testblk_mq_timed_out,
	.complete = testblk_mq_complete,
};

void testblk_release(struct testblk *tb)
{
	__atomic_store_n(&tb->hold, false, __ATOMIC_RELEASE);
	blk_run_queue(tb->queue);
}

/* What request and multi-queue mode share: the completion workers, the
 * knobs and the debugfs counters. */
static void testblk_rq_setup(struct testblk *tb, const struct testblk_config *cfg)
{
	char name[16];

	INIT_WORK(&tb->done_work, testblk_rq_done);
	INIT_WORK(&tb->irq_work, testblk_irq);
	tb->delay_us = cfg->delay_us;
	/* A handled time-out completes through the softirq too. */
	tb->softirq = cfg->softirq || cfg->timeout;
	tb->timeout_nth = cfg->timeout_nth;
	tb->timeout_answer = cfg->timeout_answer;
	tb->requeue_nth = cfg->requeue_nth;
	tb->fail_flush = cfg->fail_flush;
	tb->last_done_cpu = -1;
	snprintf(name, sizeof(name), "testblk%d", tb->index);
	tb->debug_dir = debugfs_create_dir(name, nullptr);
	if (!IS_ERR_OR_NULL(tb->debug_dir)) {
		debugfs_create_ulong("requests", 0444, tb->debug_dir, &tb->nr_requests);
		debugfs_create_ulong("merges", 0444, tb->debug_dir, &tb->nr_merges);
		debugfs_create_ulong("flushes", 0444, tb->debug_dir, &tb->nr_flushes);
		debugfs_create_ulong("timeouts", 0444, tb->debug_dir, &tb->nr_timeouts);
		debugfs_create_u32("pc_timeout", 0444, tb->debug_dir, &tb->last_pc_timeout);
	}
}

static struct request_queue *testblk_mq_queue(struct testblk *tb, const struct testblk_config *cfg)
{
	struct request_queue *q;

	testblk_rq_setup(tb, cfg);
	/* Completion is always blk_mq_complete_request's. */
	tb->softirq = false;
	tb->busy_nth = cfg->busy_nth;
	if (cfg->share_with) {
		if (!cfg->share_with->set)
			return nullptr;
		tb->set = cfg->share_with->set;
	} else {
		struct blk_mq_tag_set *set = &tb->tag_set;

		set->ops = &testblk_mq_ops;
		set->nr_hw_queues = cfg->nr_hw_queues ? cfg->nr_hw_queues : 1;
		set->queue_depth = cfg->queue_depth ? cfg->queue_depth : 64;
		set->numa_node = NUMA_NO_NODE;
		set->timeout = cfg->timeout;
		set->flags = BLK_MQ_F_SHOULD_MERGE;
		if (blk_mq_alloc_tag_set(set))
			return nullptr;
		tb->set = set;
	}
	q = blk_mq_init_queue(tb->set);
	if (IS_ERR(q)) {
		if (tb->set == &tb->tag_set)
			blk_mq_free_tag_set(tb->set);
		tb->set = nullptr;
		return nullptr;
	}
	if (cfg->wc)
		blk_queue_write_cache(q, true, cfg->fua);
	return q;
}

static struct request_queue *testblk_rq_queue(struct testblk *tb, const struct testblk_config *cfg)
{
	struct request_queue *q;

	testblk_rq_setup(tb, cfg);
	/* The queue's own lock. */
	q = blk_init_queue(testblk_request_fn, nullptr);
	if (!q)
		return nullptr;
	if (cfg->wc)
		blk_queue_write_cache(q, true, cfg->fua);
	if (tb->softirq)
		blk_queue_softirq_done(q, testblk_softirq_done);
	if (cfg->timeout) {
		blk_queue_rq_timeout(q, cfg->timeout);
		blk_queue_rq_timed_out(q, testblk_timed_out);
	}
	return q;
}

static void testblk_rq_teardown(struct testblk *tb)
{
	flush_work(&tb->done_work);
	flush_work(&tb->irq_work);
	if (!IS_ERR_OR_NULL(tb->debug_dir))
		debugfs_remove_recursive(tb->debug_dir);
	tb->debug_dir = nullptr;
}

static void testblk_free(struct testblk *tb)
{
	if (tb->chunks) {
		for (unsigned long c = 0; c < tb->nr_chunks; c++) {
			void **leaf = tb->chunks[c];

			if (!leaf)
				continue;
			for (unsigned long i = 0; i < TESTBLK_PER_CHUNK; i++) {
				if (tb->dax)
					free_page((unsigned long)leaf[i]);
				else
					kfree(leaf[i]);
			}
			kfree(leaf);
		}
		vfree(tb->chunks);
	}
	testblk_integrity_free(tb);
	kfree(tb);
}

struct testblk *testblk_create(const struct testblk_config *cfg)
{
	struct testblk *tb;
	int index = -1, err = -ENOMEM;

	mutex_lock(&testblk_lock);
	if (!testblk_users) {
		int major = register_blkdev(0, "testblk");

		if (major < 0) {
			mutex_unlock(&testblk_lock);
			return (struct testblk *)ERR_PTR(major);
		}
		testblk_major = major;
	}
	for (int i = 0; i < TESTBLK_MAX; i++) {
		if (!testblk_devs[i]) {
			index = i;
			break;
		}
	}
	if (index < 0) {
		err = -ENOSPC;
		goto out_unreg;
	}
	tb = (struct testblk *)kzalloc(sizeof(*tb), GFP_KERNEL);
	if (!tb)
		goto out_unreg;
	tb->index = index;
	tb->fail_sector = cfg->fail_sector;
	/* A disk hiding its end still stores it. */
	tb->nr_pages = (unsigned long)((max(cfg->capacity, cfg->native_capacity) * 512 + PAGE_SIZE -
					1) >> PAGE_SHIFT);
	tb->nr_chunks = tb->nr_pages / TESTBLK_PER_CHUNK + 1;
	/* Vmalloc'ed: a sparse disk of terabytes needs megabytes of it. */
	tb->chunks = (void ***)vzalloc(tb->nr_chunks * sizeof(void **));
	if (!tb->chunks)
		goto out_free;

	tb->dax = cfg->dax;
	if (cfg->prealloc || cfg->dax) {
		for (unsigned long idx = 0; idx < tb->nr_pages; idx++) {
			void **slot = testblk_slot(tb, idx, true);

			if (!slot)
				goto out_free;
			*slot = testblk_new_block(tb);
			if (!*slot)
				goto out_free;
		}
	}

	if (cfg->mq_mode) {
		tb->queue = testblk_mq_queue(tb, cfg);
	} else if (cfg->rq_mode) {
		tb->queue = testblk_rq_queue(tb, cfg);
	} else {
		tb->queue = blk_alloc_queue(GFP_KERNEL);
		if (tb->queue)
			blk_queue_make_request(tb->queue, testblk_make_request);
	}
	if (!tb->queue)
		goto out_free;
	tb->queue->queuedata = tb;
	blk_queue_logical_block_size(tb->queue, cfg->logical_block_size);
	testblk_range_setup(tb, cfg);
	if (cfg->dax)
		queue_flag_set_unlocked(QF_DAX, tb->queue);
	err = testblk_integrity_setup(tb, cfg);
	if (err || (cfg->badblocks && badblocks_init(&tb->bb, 1))) {
		if (!err)
			err = -ENOMEM;
		blk_cleanup_queue(tb->queue);
		if (tb->set == &tb->tag_set)
			blk_mq_free_tag_set(tb->set);
		goto out_free;
	}

	tb->disk = alloc_disk(cfg->minors);
	if (!tb->disk) {
		badblocks_exit(&tb->bb);
		blk_cleanup_queue(tb->queue);
		if (tb->set == &tb->tag_set)
			blk_mq_free_tag_set(tb->set);
		goto out_free;
	}
	tb->disk->major = testblk_major;
	tb->disk->first_minor = index * cfg->minors;
	if (cfg->dax)
		tb->disk->fops = cfg->rw_page ? &testblk_dax_page_fops : &testblk_dax_fops;
	else
		tb->disk->fops = cfg->rw_page ? &testblk_page_fops : &testblk_fops;
	tb->scsi = cfg->scsi && cfg->rq_mode;
	if (tb->scsi) {
		tb->disk->fops = &testblk_scsi_fops;
		/* A SCSI disk's: 512 KiB per command. */
		blk_queue_max_hw_sectors(tb->queue, 1024);
	}
	if (cfg->removable) {
		char name[32];

		tb->disk->fops = &testblk_removable_fops;
		tb->disk->flags |= DISK_FL_REMOVABLE;
		tb->disk->events = DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST;
		snprintf(name, sizeof(name), "testblk%d_media", index);
		tb->media_file = debugfs_create_u32(name, 0644, nullptr, &tb->media);
	}
	tb->disk->private_data = tb;
	tb->disk->queue = tb->queue;
	snprintf(tb->disk->disk_name, DISK_NAME_LEN, "testblk%d", index);
	set_capacity(tb->disk, cfg->capacity);
	if (cfg->ro)
		set_disk_ro(tb->disk, 1);
	if (cfg->badblocks)
		tb->disk->bb = &tb->bb;
	testblk_part_setup(tb, cfg);
	add_disk(tb->disk);
	testblk_part_debugfs(tb);
	testblk_integrity_register(tb);
	err = testblk_pm_setup(tb, cfg);
	/* The responder's queue is reachable through bsg as well. */
	if (!err && tb->scsi)
		err = bsg_register_queue(tb->queue, disk_to_dev(tb->disk), nullptr, nullptr);
	if (err) {
		testblk_part_teardown(tb);
		if (!IS_ERR_OR_NULL(tb->media_file))
			debugfs_remove(tb->media_file);
		testblk_pm_teardown(tb);
		del_gendisk(tb->disk);
		blk_cleanup_queue(tb->queue);
		put_disk(tb->disk);
		badblocks_exit(&tb->bb);
		goto out_free;
	}

	testblk_devs[index] = tb;
	testblk_users++;
	mutex_unlock(&testblk_lock);
	return tb;

out_free:
	if ((cfg->rq_mode || cfg->mq_mode) && tb->done_work.func)
		testblk_rq_teardown(tb);
	testblk_free(tb);
out_unreg:
	if (!testblk_users)
		unregister_blkdev((unsigned int)testblk_major, "testblk");
	mutex_unlock(&testblk_lock);
	return (struct testblk *)ERR_PTR(err);
}

void testblk_destroy(struct testblk *tb)
{
	bool rq_mode = tb->queue->request_fn != nullptr || tb->set;

	if (tb->scsi)
		bsg_unregister_queue(tb->queue);
	testblk_part_teardown(tb);
	if (!IS_ERR_OR_NULL(tb->media_file))
		debugfs_remove(tb->media_file);
	/* The PM callbacks use the queue. */
	testblk_pm_teardown(tb);
	del_gendisk(tb->disk);
	blk_cleanup_queue(tb->queue);
	put_disk(tb->disk);
	badblocks_exit(&tb->bb);
	if (rq_mode)
		testblk_rq_teardown(tb);
	/* Disks sharing it are destroyed first. */
	if (tb->set == &tb->tag_set)
		blk_mq_free_tag_set(tb->set);

	mutex_lock(&testblk_lock);
	testblk_devs[tb->index] = nullptr;
	if (!--testblk_users)
		unregister_blkdev((unsigned int)testblk_major, "testblk");
	mutex_unlock(&testblk_lock);
	testblk_free(tb);
}

static struct testblk *testblk_loaded[TESTBLK_MAX];

static void testblk_exit(void)
{
	/* The first disk's tag set may serve the others. */
	for (int i = TESTBLK_MAX - 1; i >= 0; i--) {
		if (testblk_loaded[i])
			testblk_destroy(testblk_loaded[i]);
		testblk_loaded[i] = nullptr;
	}
}

static int __init testblk_init(void)
{
	struct testblk_config cfg = {
		.capacity = capacity,
		.logical_block_size = (unsigned short)logical_block_size,
		.minors = minors,
		.ro = ro,
		.rw_page = rw_page,
		.fail_sector = fail_sector,
		.prealloc = prealloc,
		.rq_mode = !strcmp(mode, "rq"),
		.delay_us = delay_us,
		.wc = wc,
		.fua = fua,
		.softirq = softirq,
		.timeout = timeout,
		.timeout_nth = timeout_nth,
		.timeout_answer = timeout_answer,
		.requeue_nth = requeue_nth,
		.mq_mode = !strcmp(mode, "mq"),
		.nr_hw_queues = nr_hw_queues,
		.queue_depth = queue_depth,
		.busy_nth = busy_nth,
		.discard = discard,
		.discard_granularity = discard_granularity,
		.discard_max = discard_max,
		.discard_zeroes = discard_zeroes,
		.discard_refuse = discard_refuse,
		.write_same = write_same,
		.bounce_pfn = bounce_pfn,
		.badblocks = badblocks,
		.runtime_pm = runtime_pm,
		.autosuspend_ms = autosuspend_ms,
		.integrity = integrity,
		.scsi = scsi,
		.dax = dax,
		.native_capacity = native_capacity,
		.ext_devt = ext_devt,
		.removable = removable,
	};

	if (count < 0 || count > TESTBLK_MAX || minors < 1 || logical_block_size < 512)
		return -EINVAL;
	for (int i = 0; i < count; i++) {
		struct testblk *tb;

		if (cfg.mq_mode && shared_tags && i)
			cfg.share_with = testblk_loaded[0];
		tb = testblk_create(&cfg);

		if (IS_ERR(tb)) {
			testblk_exit();
			return (int)PTR_ERR(tb);
		}
		testblk_loaded[i] = tb;
	}
	return 0;
}

module_init(testblk_init);
module_exit(testblk_exit);

KOVRA_END_DECLS
