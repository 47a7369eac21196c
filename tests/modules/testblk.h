/* The RAM disk test double: its devices and how tests make their own. */
#ifndef KOVRA_TESTS_TESTBLK_H
#define KOVRA_TESTS_TESTBLK_H

#include <kovra/types.h>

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
};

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
};

KOVRA_BEGIN_DECLS
/* A registered disk "testblk<n>", or an error pointer. */
struct testblk *testblk_create(const struct testblk_config *cfg);
void testblk_destroy(struct testblk *tb);
KOVRA_END_DECLS

#endif
