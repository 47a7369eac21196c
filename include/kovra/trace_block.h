/* Trace events of the block layer's request path. */
#ifndef KOVRA_TRACE_BLOCK_H
#define KOVRA_TRACE_BLOCK_H

#include <kovra/types.h>

struct bio;
struct buffer_head;
struct request;
struct request_queue;

KOVRA_BEGIN_DECLS
/* A bio joined a request at its back or front. */
void trace_block_bio_backmerge(struct request_queue *q, struct request *rq, struct bio *bio);
void trace_block_bio_frontmerge(struct request_queue *q, struct request *rq, struct bio *bio);
/* The first request of a queue went on a plug; a plug's requests were
 * handed to the queue (depth of them; explicit unless the task slept). */
void trace_block_plug(struct request_queue *q);
void trace_block_unplug(struct request_queue *q, unsigned int depth, bool explicit_);
/* The driver saw a request first, gave it back, or completed bytes. */
void trace_block_rq_issue(struct request_queue *q, struct request *rq);
void trace_block_rq_requeue(struct request_queue *q, struct request *rq);
void trace_block_rq_complete(struct request *rq, int error, unsigned int nr_bytes);
void trace_block_rq_insert(struct request_queue *q, struct request *rq);
/* A request was allocated, or its allocator sleeps for one. */
void trace_block_getrq(struct request_queue *q, struct bio *bio, int rw);
void trace_block_sleeprq(struct request_queue *q, struct bio *bio, int rw);
/* A bio was split; the remainder starts at new_sector. */
void trace_block_split(struct request_queue *q, struct bio *bio, unsigned int new_sector);
/* A bounce clone replaced bio. */
void trace_block_bio_bounce(struct request_queue *q, struct bio *bio);
/* A buffer of a block device was looked up through the lookup cache. */
void trace_block_touch_buffer(struct buffer_head *bh);
KOVRA_END_DECLS

#endif
