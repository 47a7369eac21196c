/* Self-tests of bsg transport queues: a transport double whose job
 * function echoes the command into the reply, or fails it, behind a
 * queue set up with bsg_setup_queue. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/blkdev.h>
#include <kovra/bsg.h>
#include <kovra/bsg-lib.h>
#include <kovra/device.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/moduleparam.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uio.h>
#include "kt_in_task.h"

namespace {

/* What the job function saw of the last job. */
struct kt_bsg_seen {
	unsigned int jobs;
	bool dd_behind_job;
	unsigned int request_len;
	unsigned int reply_len;
	unsigned int payload_len;
	int sg_cnt;
	bool sg_list;
};

struct kt_bsg_seen kt_bsg_last;

#define KT_BSG_DD_SIZE	64
#define KT_BSG_FAIL	0xEE	/* a command the transport fails */

/* Echoes the command block into the reply, or fails with -EIO. */
int kt_bsg_echo_job(struct bsg_job *job)
{
	struct kt_bsg_seen *seen = &kt_bsg_last;
	const unsigned char *cmd = (const unsigned char *)job->request;

	seen->jobs++;
	seen->dd_behind_job = job->dd_data == (void *)(job + 1);
	seen->request_len = job->request_len;
	seen->reply_len = job->reply_len;
	seen->payload_len = job->request_payload.payload_len;
	seen->sg_cnt = job->request_payload.sg_cnt;
	seen->sg_list = job->request_payload.sg_list != nullptr;
	if (cmd[0] == KT_BSG_FAIL) {
		bsg_job_done(job, -EIO, 0);
		return 0;
	}
	memset(job->reply, 0, job->reply_len);
	memcpy(job->reply, cmd, job->request_len);
	bsg_job_done(job, 0, 0);
	return 0;
}

struct request *kt_bsg_rq(struct request_queue *q, unsigned char op, char *sense)
{
	struct request *rq = blk_get_request(q, READ, GFP_KERNEL);

	if (IS_ERR(rq))
		return nullptr;
	blk_rq_set_block_pc(rq);
	rq->cmd[0] = op;
	rq->cmd[1] = 0x5A;
	rq->cmd_len = 6;
	rq->timeout = 10 * HZ;
	rq->sense = sense;
	rq->sense_len = 0;
	return rq;
}

} // namespace

/* A job answers with the whole 96-byte reply; a failed one with just its
 * result word.  The private area sits right behind the job, and only a
 * request with data has a scatter list. */
KT_TASK_TEST(blk_bsg_transport_jobs)
{
	struct device *dev = root_device_register("kt_bsg_transport");
	struct request_queue *q = nullptr;
	char sense[96];
	char *buf = (char *)kzalloc(512, GFP_KERNEL);
	struct request *rq;

	if (IS_ERR(dev) || !buf) {
		KT_SKIP("no transport device");
		goto out;
	}
	q = blk_init_queue(bsg_request_fn, nullptr);
	if (!q) {
		KT_SKIP("no queue");
		goto out;
	}
	memset(&kt_bsg_last, 0, sizeof(kt_bsg_last));
	KT_EXPECT_EQ(bsg_setup_queue(dev, q, "kt-bsg-echo", kt_bsg_echo_job, KT_BSG_DD_SIZE), 0);
	KT_EXPECT(q->bsg_dev.class_dev != nullptr);
	KT_EXPECT(blk_queue_flag(q, QF_BIDI));

	rq = kt_bsg_rq(q, 0x12, sense);
	if (!KT_EXPECT(rq != nullptr))
		goto out;
	memset(sense, 0xCC, sizeof(sense));
	KT_EXPECT_EQ(blk_execute_rq(q, nullptr, rq, 0), 0);
	KT_EXPECT_EQ(rq->sense_len, 96U);
	KT_EXPECT_EQ(rq->errors, 0);
	KT_EXPECT((unsigned char)sense[0] == 0x12 && (unsigned char)sense[1] == 0x5A &&
		  sense[6] == 0 && sense[95] == 0);
	KT_EXPECT_EQ(kt_bsg_last.jobs, 1U);
	KT_EXPECT(kt_bsg_last.dd_behind_job);
	KT_EXPECT_EQ(kt_bsg_last.request_len, 6U);
	KT_EXPECT_EQ(kt_bsg_last.reply_len, 96U);
	KT_EXPECT(!kt_bsg_last.sg_list && kt_bsg_last.payload_len == 0);
	blk_put_request(rq);

	rq = kt_bsg_rq(q, KT_BSG_FAIL, sense);
	if (!KT_EXPECT(rq != nullptr))
		goto out;
	KT_EXPECT_EQ(blk_execute_rq(q, nullptr, rq, 0), -EIO);
	KT_EXPECT_EQ(rq->sense_len, 4U);
	KT_EXPECT_EQ(rq->errors, -EIO);
	blk_put_request(rq);

	/* 512 bytes of data: one scatter-list entry carrying all of it. */
	rq = kt_bsg_rq(q, 0x28, sense);
	if (!KT_EXPECT(rq != nullptr))
		goto out;
	KT_EXPECT_EQ(blk_rq_map_kern(q, rq, buf, 512, GFP_KERNEL), 0);
	KT_EXPECT_EQ(blk_execute_rq(q, nullptr, rq, 0), 0);
	KT_EXPECT(kt_bsg_last.sg_list);
	KT_EXPECT_EQ(kt_bsg_last.sg_cnt, 1);
	KT_EXPECT_EQ(kt_bsg_last.payload_len, 512U);
	KT_EXPECT_EQ(rq->resid_len, 0U);
	blk_put_request(rq);
out:
	if (q) {
		bsg_unregister_queue(q);
		blk_cleanup_queue(q);
	}
	if (!IS_ERR_OR_NULL(dev))
		root_device_unregister(dev);
	kfree(buf);
}

/* A queue without requests has no node to offer. */
KT_TASK_TEST(blk_bsg_bio_queue_not_registered)
{
	struct request_queue *q = blk_alloc_queue(GFP_KERNEL);

	if (!q) {
		KT_SKIP("no queue");
		return;
	}
	KT_EXPECT_EQ(bsg_register_queue(q, nullptr, "kt-bsg-bio", nullptr), 0);
	KT_EXPECT(q->bsg_dev.class_dev == nullptr);
	bsg_unregister_queue(q);
	blk_cleanup_queue(q);
}
