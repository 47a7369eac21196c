/* Bad-block lists: a sorted table of known bad sector ranges that storage
 * drivers keep, with acknowledgement state, lookups that never block, and
 * the text form of a disk's "badblocks" file. */
#ifndef KOVRA_BADBLOCKS_H
#define KOVRA_BADBLOCKS_H

#include <kovra/types.h>
#include <kovra/seqlock.h>

struct device;

/* One entry: bit 63 acknowledged, bits 9-62 the start block, bits 0-8
 * the length less one (1 to 512 blocks). */
#define BB_LEN_MASK	(0x00000000000001FFULL)
#define BB_OFFSET_MASK	(0x7FFFFFFFFFFFFE00ULL)
#define BB_ACK_MASK	(0x8000000000000000ULL)
#define BB_MAX_LEN	512
#define BB_OFFSET(x)	(((x) & BB_OFFSET_MASK) >> 9)
#define BB_LEN(x)	((int)((x) & BB_LEN_MASK) + 1)
#define BB_ACK(x)	(!!((x) & BB_ACK_MASK))
#define BB_MAKE(a, l, ack) \
	(((u64)(a) << 9) | (u64)((l) - 1) | ((u64)(!!(ack)) << 63))

/* The table fills one 4096-byte page. */
#define BB_PAGE_BYTES	4096
#define MAX_BADBLOCKS	(BB_PAGE_BYTES / 8)

struct badblocks {
	struct device *dev;	/* owner of the page (device-managed), or null */
	int count;
	int unacked_exist;
	int shift;		/* blocks of 2^shift sectors; -1: disabled */
	u64 *page;
	int changed;		/* set on every change; the owner clears it */
	seqlock_t lock;
	u64 sector;		/* the owner's own */
	u64 size;
};

KOVRA_BEGIN_DECLS
/* 0 no overlap, 1 only acknowledged ranges overlap, -1 an unacknowledged
 * one does; *first_bad and *bad_sectors get the earliest overlapping
 * entry, in blocks of the table. */
int badblocks_check(struct badblocks *bb, u64 s, int sectors, u64 *first_bad, int *bad_sectors);
/* 0, or 1 when the table was full and part of the range is not kept. */
int badblocks_set(struct badblocks *bb, u64 s, int sectors, int acknowledged);
/* 0, or -ENOSPC when a range to split has no room. */
int badblocks_clear(struct badblocks *bb, u64 s, int sectors);
void ack_all_badblocks(struct badblocks *bb);
ssize_t badblocks_show(struct badblocks *bb, char *page, int unack);
ssize_t badblocks_store(struct badblocks *bb, const char *page, size_t len, int unack);
[[nodiscard]] int badblocks_init(struct badblocks *bb, int enable);
void badblocks_exit(struct badblocks *bb);
[[nodiscard]] int devm_init_badblocks(struct device *dev, struct badblocks *bb);
KOVRA_END_DECLS

#endif
