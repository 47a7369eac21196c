/* Transport queues behind bsg: each request becomes a job with its data
 * mapped into scatter lists, carried out by the transport's job function
 * and finished by bsg_job_done. */
#ifndef KOVRA_BSG_LIB_H
#define KOVRA_BSG_LIB_H

#include <kovra/types.h>

struct device;
struct request;
struct request_queue;
struct scatterlist;

struct bsg_buffer {
	unsigned int payload_len;
	int sg_cnt;
	struct scatterlist *sg_list;
};

/* The transport's private area of bsg_job_size bytes follows the job. */
struct bsg_job {
	struct device *dev;
	struct request *req;
	void *request;
	void *reply;
	unsigned int request_len;
	unsigned int reply_len;
	struct bsg_buffer request_payload;
	struct bsg_buffer reply_payload;
	void *dd_data;
};

/* 0: the job is the transport's, which ends it with bsg_job_done; else
 * the queue stops fetching for now. */
typedef int(bsg_job_fn)(struct bsg_job *job);

KOVRA_BEGIN_DECLS
int bsg_setup_queue(struct device *dev, struct request_queue *q, const char *name,
		    bsg_job_fn *job_fn, int dd_job_size);
void bsg_request_fn(struct request_queue *q);
void bsg_job_done(struct bsg_job *job, int result, unsigned int reply_payload_rcv_len);
KOVRA_END_DECLS

#endif
