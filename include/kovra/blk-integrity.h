/* Integrity metadata: a disk that stores a protection tuple beside every
 * interval of data registers a profile on its queue; bios to it carry a
 * payload of tuples, generated before a write goes out and verified after
 * a read comes back. */
#ifndef KOVRA_BLK_INTEGRITY_H
#define KOVRA_BLK_INTEGRITY_H

#include <kovra/types.h>
#include <kovra/bio.h>
#include <kovra/bvec.h>
#include <kovra/workqueue.h>

struct gendisk;
struct block_device;
struct request;
struct request_queue;
struct scatterlist;
struct page;

/* blk_integrity.flags */
enum blk_integrity_flags {
	BLK_INTEGRITY_VERIFY = 1 << 0,		/* verify reads */
	BLK_INTEGRITY_GENERATE = 1 << 1,	/* generate for writes */
	BLK_INTEGRITY_DEVICE_CAPABLE = 1 << 2,
	BLK_INTEGRITY_IP_CHECKSUM = 1 << 3,
};

/* What a processing function walks: the tuples and the data of one
 * segment.  The function advances prot_buf, data_buf and seed. */
struct blk_integrity_iter {
	void *prot_buf;
	void *data_buf;
	u64 seed;		/* reference value of the first interval */
	unsigned int data_size;
	unsigned short interval;
	const char *disk_name;
};

typedef int(integrity_processing_fn)(struct blk_integrity_iter *iter);

struct blk_integrity_profile {
	integrity_processing_fn *generate_fn;
	integrity_processing_fn *verify_fn;
	const char *name;
};

/* A queue's integrity settings; profile null: none. */
struct blk_integrity {
	const struct blk_integrity_profile *profile;
	unsigned char flags;
	unsigned char tuple_size;
	unsigned char interval_exp;
	unsigned char tag_size;
};

/* bio_integrity_payload.bip_flags */
enum bip_flags {
	BIP_BLOCK_INTEGRITY = 1 << 0,	/* the buffer is ours, freed with the payload */
	BIP_MAPPED_INTEGRITY = 1 << 1,
	BIP_CTRL_NOCHECK = 1 << 2,
	BIP_DISK_NOCHECK = 1 << 3,
	BIP_IP_CHECKSUM = 1 << 4,
};

#define BIP_INLINE_VECS 4

/* The tuples of one bio: a vector of its own over the tuple buffer, whose
 * cursor's bi_sector is the seed. */
struct bio_integrity_payload {
	struct bio *bip_bio;
	struct bvec_iter bip_iter;
	/* The bio's data cursor when the tuples were made: completion moves
	 * the bio's own to its end before a read is verified. */
	struct bvec_iter bio_iter;
	bio_end_io_t *bip_end_io;	/* the bio's own, while a read is verified */
	unsigned short bip_slab;	/* one-based vector pool index; 0 inline */
	unsigned short bip_vcnt;
	unsigned short bip_max_vcnt;
	unsigned short bip_flags;
	struct work_struct bip_work;
	struct bio_vec *bip_vec;
	struct bio_vec bip_inline_vecs[BIP_INLINE_VECS];
};

#define bip_for_each_vec(bvl, bip, iter)                                          \
	for (iter = (bip)->bip_iter;                                              \
	     (iter).bi_size && ((bvl = bvec_iter_bvec((bip)->bip_vec, (iter))), 1); \
	     bvec_iter_advance((bip)->bip_vec, &(iter), (bvl).bv_len))

KOVRA_BEGIN_DECLS
/* Registration, disk side. */
extern const struct blk_integrity_profile nop_profile;
void blk_integrity_register(struct gendisk *disk, const struct blk_integrity *template_);
void blk_integrity_unregister(struct gendisk *disk);
void blk_integrity_revalidate(struct gendisk *disk);
int blk_integrity_compare(struct gendisk *gd1, struct gendisk *gd2);
void blk_integrity_add(struct gendisk *disk);
void blk_integrity_del(struct gendisk *disk);
struct blk_integrity *blk_get_integrity(struct gendisk *disk);
struct blk_integrity *bdev_get_integrity(struct block_device *bdev);
/* Tuple bytes for so many 512-byte sectors. */
unsigned int bio_integrity_bytes(const struct blk_integrity *bi, unsigned int sectors);

/* Bio side. */
bool bio_integrity_enabled(struct bio *bio);
struct bio_integrity_payload *bio_integrity_alloc(struct bio *bio, gfp_t gfp_mask,
						  unsigned int nr_vecs);
int bio_integrity_add_page(struct bio *bio, struct page *page, unsigned int len,
			   unsigned int offset);
/* Attaches and, for a write, fills the payload: 0 or -ENOMEM. */
[[nodiscard]] int bio_integrity_prep(struct bio *bio);
void bio_integrity_endio(struct bio *bio);
void blk_flush_integrity(void);

/* Request side. */
int blk_rq_count_integrity_sg(struct request_queue *q, struct bio *bio);
int blk_rq_map_integrity_sg(struct request_queue *q, struct bio *bio, struct scatterlist *sglist);
bool blk_integrity_merge_rq(struct request_queue *q, struct request *req, struct request *next);
bool blk_integrity_merge_bio(struct request_queue *q, struct request *req, struct bio *bio);
KOVRA_END_DECLS

#endif
