/* The RAM disk test double: its devices and how tests make their own. */
#ifndef KOVRA_TESTS_TESTBLK_H
#define KOVRA_TESTS_TESTBLK_H

#include <kovra/types.h>
#include <kovra/workqueue.h>

struct dentry;
struct request;
struct gendisk;
struct request_queue;
struct page;

struct testblk_config {
	u64 capacity;			/* 512-byte sectors */
	unsigned short logical_block_size;
	int minors;
	bool ro;
	bool rw_page;			/* offer the single-page operation */
	s64 fail_sector;		/* a bio touching it fails; -1: none */
	bool prealloc;			/* every block made at creation */
	bool rq_mode;			/* a request_fn instead of bios */
	unsigned int delay_us;		/* rq mode: completion after this */
};

/* What the request_fn saw of one request, in the order it saw them. */
struct testblk_rq_seen {
	unsigned long seq;		/* order across all disks */
	u64 sector;
	unsigned int sectors;
	unsigned int nr_bios;
	bool write;
};

#define TESTBLK_SEEN_MAX 64

/* Blocks of a page per second-level chunk of the table. */
#define TESTBLK_PER_CHUNK 512

/* One disk over sparse page-sized blocks: a block exists once written. */
struct testblk {
	int index;
	struct gendisk *disk;
	struct request_queue *queue;
	void ***chunks;
	unsigned long nr_chunks;
	unsigned long nr_pages;
	s64 fail_sector;
	unsigned long nr_bios;		/* bios its make_request_fn saw */

	/* Request mode: fetched requests wait on a lock-free stack (linked
	 * through completion_data) for the worker that completes them; hold
	 * keeps them queued for a test. */
	struct request *done_head;
	struct work_struct done_work;
	unsigned int delay_us;
	bool hold;
	unsigned long nr_requests;	/* requests the driver fetched */
	unsigned long nr_merges;	/* bios beyond the first in them */
	struct testblk_rq_seen seen[TESTBLK_SEEN_MAX];
	unsigned int nr_seen;
	struct dentry *debug_dir;
};

KOVRA_BEGIN_DECLS
/* A registered disk "testblk<n>", or an error pointer. */
struct testblk *testblk_create(const struct testblk_config *cfg);
void testblk_destroy(struct testblk *tb);
/* Request mode: lets held requests go to the driver. */
void testblk_release(struct testblk *tb);
KOVRA_END_DECLS

#endif
