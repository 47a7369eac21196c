/* Integrity profiles of disks: registration, comparison of two disks for
 * stacking, the "integrity" directory, and the integrity side of request
 * merging and scatter-gather mapping. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/blk-integrity.h>
#include <kovra/backing-dev.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/genhd.h>
#include <kovra/kobject.h>
#include <kovra/printk.h>
#include <kovra/scatterlist.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include "blk-bvec.h"

KOVRA_BEGIN_DECLS

struct blk_integrity *blk_get_integrity(struct gendisk *disk)
{
	struct blk_integrity *bi = &disk->queue->integrity;

	return bi->profile ? bi : nullptr;
}
EXPORT_SYMBOL(blk_get_integrity);

struct blk_integrity *bdev_get_integrity(struct block_device *bdev)
{
	return blk_get_integrity(bdev->bd_disk);
}
EXPORT_SYMBOL(bdev_get_integrity);

unsigned int bio_integrity_bytes(const struct blk_integrity *bi, unsigned int sectors)
{
	return (sectors >> (bi->interval_exp - 9)) * bi->tuple_size;
}

/* Integrity segments of a chain of bios: runs of tuple vectors the device
 * can take as one scatter-gather entry. */
int blk_rq_count_integrity_sg(struct request_queue *q, struct bio *bio)
{
	struct bio_vec iv, ivprv = {};
	unsigned int seg_size = 0, nr_phys_segs = 0;
	bool prev = false;

	for (; bio; bio = bio->bi_next) {
		struct bio_integrity_payload *bip = bio_integrity(bio);
		struct bvec_iter iter;

		if (!bip)
			continue;
		bip_for_each_vec(iv, bip, iter) {
			if (prev) {
				if (!biovec_phys_mergeable(&ivprv, &iv) ||
				    !biovec_seg_boundary(q, &ivprv, &iv) ||
				    seg_size + iv.bv_len > q->limits.max_segment_size)
					goto new_segment;
				seg_size += iv.bv_len;
			} else {
new_segment:
				nr_phys_segs++;
				seg_size = iv.bv_len;
			}
			prev = true;
			ivprv = iv;
		}
	}
	return (int)nr_phys_segs;
}
EXPORT_SYMBOL(blk_rq_count_integrity_sg);

int blk_rq_map_integrity_sg(struct request_queue *q, struct bio *bio, struct scatterlist *sglist)
{
	struct bio_vec iv, ivprv = {};
	struct scatterlist *sg = nullptr;
	unsigned int segments = 0;
	bool prev = false;

	for (; bio; bio = bio->bi_next) {
		struct bio_integrity_payload *bip = bio_integrity(bio);
		struct bvec_iter iter;

		if (!bip)
			continue;
		bip_for_each_vec(iv, bip, iter) {
			if (prev) {
				if (!biovec_phys_mergeable(&ivprv, &iv) ||
				    !biovec_seg_boundary(q, &ivprv, &iv) ||
				    sg->length + iv.bv_len > q->limits.max_segment_size)
					goto new_segment;
				sg->length += iv.bv_len;
			} else {
new_segment:
				if (!sg) {
					sg = sglist;
				} else {
					sg_unmark_end(sg);
					sg = sg_next(sg);
				}
				sg_set_page(sg, iv.bv_page, iv.bv_len, iv.bv_offset);
				segments++;
			}
			prev = true;
			ivprv = iv;
		}
	}
	if (sg)
		sg_mark_end(sg);
	return (int)segments;
}
EXPORT_SYMBOL(blk_rq_map_integrity_sg);

static struct bio_integrity_payload *bip_of_rq(const struct request *rq)
{
	return rq->bio ? bio_integrity(rq->bio) : nullptr;
}

bool blk_integrity_merge_rq(struct request_queue *q, struct request *req, struct request *next)
{
	struct bio_integrity_payload *a = bip_of_rq(req), *b = bip_of_rq(next);

	if (!a && !b)
		return true;
	if (!a || !b)
		return false;
	if (a->bip_flags != b->bip_flags)
		return false;
	if (req->nr_integrity_segments + next->nr_integrity_segments >
	    q->limits.max_integrity_segments)
		return false;
	if (q->limits.virt_boundary_mask) {
		struct bio_integrity_payload *last = bio_integrity(req->biotail);
		struct bio_vec first_iv, last_iv;

		if (!last)
			return false;
		first_iv = b->bip_vec[b->bip_iter.bi_idx];
		last_iv = last->bip_vec[last->bip_vcnt - 1];
		if (first_iv.bv_offset ||
		    ((last_iv.bv_offset + last_iv.bv_len) & q->limits.virt_boundary_mask))
			return false;
	}
	return true;
}
EXPORT_SYMBOL(blk_integrity_merge_rq);

bool blk_integrity_merge_bio(struct request_queue *q, struct request *req, struct bio *bio)
{
	struct bio_integrity_payload *rbip = bip_of_rq(req), *bbip = bio_integrity(bio);
	struct bio *next = bio->bi_next;
	int nr_integrity_segs;

	if (!rbip && !bbip)
		return true;
	if (!rbip || !bbip)
		return false;
	if (rbip->bip_flags != bbip->bip_flags)
		return false;
	bio->bi_next = nullptr;
	nr_integrity_segs = blk_rq_count_integrity_sg(q, bio);
	bio->bi_next = next;
	if (req->nr_integrity_segments + nr_integrity_segs > q->limits.max_integrity_segments)
		return false;
	req->nr_integrity_segments = (unsigned short)(req->nr_integrity_segments + nr_integrity_segs);
	return true;
}
EXPORT_SYMBOL(blk_integrity_merge_bio);

int blk_integrity_compare(struct gendisk *gd1, struct gendisk *gd2)
{
	struct blk_integrity *b1 = &gd1->queue->integrity, *b2 = &gd2->queue->integrity;

	if (!b1->profile && !b2->profile)
		return 0;
	if (!b1->profile || !b2->profile)
		return -1;
	if (b1->interval_exp != b2->interval_exp) {
		pr_err("%s: %s/%s protection interval %u != %u\n", __func__, gd1->disk_name,
		       gd2->disk_name, 1U << b1->interval_exp, 1U << b2->interval_exp);
		return -1;
	}
	if (b1->tuple_size != b2->tuple_size) {
		pr_err("%s: %s/%s tuple sz %u != %u\n", __func__, gd1->disk_name, gd2->disk_name,
		       b1->tuple_size, b2->tuple_size);
		return -1;
	}
	if (b1->tag_size && b2->tag_size && b1->tag_size != b2->tag_size) {
		pr_err("%s: %s/%s tag sz %u != %u\n", __func__, gd1->disk_name, gd2->disk_name,
		       b1->tag_size, b2->tag_size);
		return -1;
	}
	if (b1->profile != b2->profile) {
		pr_err("%s: %s/%s type %s != %s\n", __func__, gd1->disk_name, gd2->disk_name,
		       b1->profile->name, b2->profile->name);
		return -1;
	}
	return 0;
}
EXPORT_SYMBOL(blk_integrity_compare);

/* The "integrity" directory. */

struct integrity_sysfs_entry {
	struct attribute attr;
	ssize_t (*show)(struct blk_integrity *bi, char *page);
	ssize_t (*store)(struct blk_integrity *bi, const char *page, size_t count);
};

static ssize_t integrity_attr_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	struct gendisk *disk = container_of(kobj, struct gendisk, integrity_kobj);
	struct integrity_sysfs_entry *entry = container_of(attr, struct integrity_sysfs_entry, attr);

	return entry->show(&disk->queue->integrity, page);
}

static ssize_t integrity_attr_store(struct kobject *kobj, struct attribute *attr, const char *page,
				    size_t count)
{
	struct gendisk *disk = container_of(kobj, struct gendisk, integrity_kobj);
	struct integrity_sysfs_entry *entry = container_of(attr, struct integrity_sysfs_entry, attr);

	if (!entry->store)
		return 0;
	return entry->store(&disk->queue->integrity, page, count);
}

static ssize_t integrity_format_show(struct blk_integrity *bi, char *page)
{
	if (bi->profile && bi->profile->name)
		return sprintf(page, "%s\n", bi->profile->name);
	return sprintf(page, "none\n");
}

static ssize_t integrity_tag_size_show(struct blk_integrity *bi, char *page)
{
	return sprintf(page, "%u\n", bi->tag_size);
}

static ssize_t integrity_interval_show(struct blk_integrity *bi, char *page)
{
	return sprintf(page, "%u\n", bi->interval_exp ? 1U << bi->interval_exp : 0);
}

/* A decimal number up to the first non-digit; an empty one is 0. */
static unsigned long integrity_lenient_number(const char *p)
{
	unsigned long val = 0;

	while (*p >= '0' && *p <= '9')
		val = val * 10 + (unsigned long)(*p++ - '0');
	return val;
}

static ssize_t integrity_flag_store(struct blk_integrity *bi, const char *page, size_t count,
				    unsigned char flag)
{
	if (integrity_lenient_number(page))
		bi->flags |= flag;
	else
		bi->flags &= (unsigned char)~flag;
	return (ssize_t)count;
}

static ssize_t integrity_verify_store(struct blk_integrity *bi, const char *page, size_t count)
{
	return integrity_flag_store(bi, page, count, BLK_INTEGRITY_VERIFY);
}

static ssize_t integrity_verify_show(struct blk_integrity *bi, char *page)
{
	return sprintf(page, "%d\n", (bi->flags & BLK_INTEGRITY_VERIFY) != 0);
}

static ssize_t integrity_generate_store(struct blk_integrity *bi, const char *page, size_t count)
{
	return integrity_flag_store(bi, page, count, BLK_INTEGRITY_GENERATE);
}

static ssize_t integrity_generate_show(struct blk_integrity *bi, char *page)
{
	return sprintf(page, "%d\n", (bi->flags & BLK_INTEGRITY_GENERATE) != 0);
}

static ssize_t integrity_device_show(struct blk_integrity *bi, char *page)
{
	return sprintf(page, "%u\n", (bi->flags & BLK_INTEGRITY_DEVICE_CAPABLE) != 0);
}

static struct integrity_sysfs_entry integrity_format_entry = {
	{ "format", 0444 }, integrity_format_show, nullptr
};
static struct integrity_sysfs_entry integrity_tag_size_entry = {
	{ "tag_size", 0444 }, integrity_tag_size_show, nullptr
};
static struct integrity_sysfs_entry integrity_interval_entry = {
	{ "protection_interval_bytes", 0444 }, integrity_interval_show, nullptr
};
static struct integrity_sysfs_entry integrity_verify_entry = {
	{ "read_verify", 0644 }, integrity_verify_show, integrity_verify_store
};
static struct integrity_sysfs_entry integrity_generate_entry = {
	{ "write_generate", 0644 }, integrity_generate_show, integrity_generate_store
};
static struct integrity_sysfs_entry integrity_device_entry = {
	{ "device_is_integrity_capable", 0444 }, integrity_device_show, nullptr
};

static struct attribute *integrity_attrs[] = {
	&integrity_format_entry.attr,
	&integrity_tag_size_entry.attr,
	&integrity_interval_entry.attr,
	&integrity_verify_entry.attr,
	&integrity_generate_entry.attr,
	&integrity_device_entry.attr,
	nullptr,
};

static const struct sysfs_ops integrity_ops = {
	.show = integrity_attr_show,
	.store = integrity_attr_store,
};

/* The directory lives in the disk: nothing to free. */
static const struct kobj_type integrity_ktype = {
	.sysfs_ops = &integrity_ops,
	.default_attrs = integrity_attrs,
};

static int blk_integrity_nop_fn(struct blk_integrity_iter *iter)
{
	return 0;
}

const struct blk_integrity_profile nop_profile = {
	.generate_fn = blk_integrity_nop_fn,
	.verify_fn = blk_integrity_nop_fn,
	.name = "nop",
};

void blk_integrity_register(struct gendisk *disk, const struct blk_integrity *template_)
{
	struct blk_integrity *bi = &disk->queue->integrity;

	bi->flags = (unsigned char)(BLK_INTEGRITY_VERIFY | BLK_INTEGRITY_GENERATE | template_->flags);
	bi->interval_exp = (unsigned char)__builtin_ctz(queue_logical_block_size(disk->queue));
	bi->profile = template_->profile ? template_->profile : &nop_profile;
	bi->tuple_size = template_->tuple_size;
	bi->tag_size = template_->tag_size;
	blk_integrity_revalidate(disk);
}
EXPORT_SYMBOL(blk_integrity_register);

/* The profile goes first: revalidating while it is still there would keep
 * the disk's pages stable for tuples no one makes any more. */
void blk_integrity_unregister(struct gendisk *disk)
{
	memset(&disk->queue->integrity, 0, sizeof(struct blk_integrity));
	blk_integrity_revalidate(disk);
}
EXPORT_SYMBOL(blk_integrity_unregister);

/* Pages under integrity I/O must not change: their tuples are made once. */
void blk_integrity_revalidate(struct gendisk *disk)
{
	struct request_queue *q = disk->queue;

	if (!(disk->flags & DISK_FL_UP) || !q)
		return;
	if (q->integrity.profile)
		q->backing_dev_info.capabilities |= BDI_CAP_STABLE_PAGES;
	else
		q->backing_dev_info.capabilities &= ~BDI_CAP_STABLE_PAGES;
}
EXPORT_SYMBOL(blk_integrity_revalidate);

void blk_integrity_add(struct gendisk *disk)
{
	if (kobject_init_and_add(&disk->integrity_kobj, &integrity_ktype,
				 &disk_to_dev(disk)->kobj, "%s", "integrity")) {
		kobject_put(&disk->integrity_kobj);
		return;
	}
	kobject_uevent(&disk->integrity_kobj, KOBJ_ADD);
}

void blk_integrity_del(struct gendisk *disk)
{
	/* A directory that could not be made has nothing to take down. */
	if (!disk->integrity_kobj.state_in_sysfs)
		return;
	kobject_uevent(&disk->integrity_kobj, KOBJ_REMOVE);
	kobject_del(&disk->integrity_kobj);
	kobject_put(&disk->integrity_kobj);
}

KOVRA_END_DECLS
