/* The deadline scheduler: requests of each direction kept by sector and
 * in arrival order with an expiry time, dispatched in sector-ordered
 * batches; reads are preferred but writes get a batch after a few read
 * batches, and a new batch starts with the oldest request once it has
 * expired. */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/jiffies.h>
#include <kovra/kobject.h>
#include <kovra/kstrtox.h>
#include <kovra/list.h>
#include <kovra/module.h>
#include <kovra/moduleparam.h>
#include <kovra/rbtree.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/uio.h>

KOVRA_BEGIN_DECLS

/* Expiry of reads and writes, and the size of a batch. */
static const int read_expire = HZ / 2;
static const int write_expire = 5 * HZ;
static const int writes_starved = 2;
static const int fifo_batch = 16;

struct deadline_data {
	struct rb_root sort_list[2];
	struct list_head fifo_list[2];
	struct request *next_rq[2];
	unsigned int batching;
	unsigned int starved;
	int fifo_expire[2];
	int fifo_batch;
	int writes_starved;
	int front_merges;
};

static inline struct deadline_data *dd_of(struct request_queue *q)
{
	return (struct deadline_data *)q->elevator->elevator_data;
}

static inline struct rb_root *deadline_rb_root(struct deadline_data *dd, struct request *rq)
{
	return &dd->sort_list[rq_data_dir(rq)];
}

static inline struct request *deadline_latter_request(struct request *rq)
{
	struct rb_node *node = rb_next(&rq->rb_node);

	return node ? rb_entry(node, struct request, rb_node) : nullptr;
}

static void deadline_add_rq_rb(struct deadline_data *dd, struct request *rq)
{
	elv_rb_add(deadline_rb_root(dd, rq), rq);
}

static inline void deadline_del_rq_rb(struct deadline_data *dd, struct request *rq)
{
	const int data_dir = rq_data_dir(rq);

	if (dd->next_rq[data_dir] == rq)
		dd->next_rq[data_dir] = deadline_latter_request(rq);
	elv_rb_del(deadline_rb_root(dd, rq), rq);
}

static void deadline_add_request(struct request_queue *q, struct request *rq)
{
	struct deadline_data *dd = dd_of(q);
	const int data_dir = rq_data_dir(rq);

	deadline_add_rq_rb(dd, rq);
	rq->fifo_time = jiffies + (unsigned long)dd->fifo_expire[data_dir];
	list_add_tail(&rq->queuelist, &dd->fifo_list[data_dir]);
}

static void deadline_remove_request(struct request_queue *q, struct request *rq)
{
	struct deadline_data *dd = dd_of(q);

	list_del_init(&rq->queuelist);
	deadline_del_rq_rb(dd, rq);
}

static int deadline_merge(struct request_queue *q, struct request **req, struct bio *bio)
{
	struct deadline_data *dd = dd_of(q);
	struct request *__rq;

	/* Back merges are the framework's, through its hash. */
	if (dd->front_merges) {
		u64 sector = bio_end_sector(bio);

		__rq = elv_rb_find(&dd->sort_list[op_is_write(bio_op(bio)) ? 1 : 0], sector);
		if (__rq) {
			BUG_ON(sector != blk_rq_pos(__rq));
			if (elv_bio_merge_ok(__rq, bio)) {
				*req = __rq;
				return ELEVATOR_FRONT_MERGE;
			}
		}
	}
	return ELEVATOR_NO_MERGE;
}

static void deadline_merged_request(struct request_queue *q, struct request *req, int type)
{
	struct deadline_data *dd = dd_of(q);

	/* Its start moved: its place in the tree too. */
	if (type == ELEVATOR_FRONT_MERGE) {
		elv_rb_del(deadline_rb_root(dd, req), req);
		deadline_add_rq_rb(dd, req);
	}
}

static void deadline_merged_requests(struct request_queue *q, struct request *req,
				     struct request *next)
{
	/* The merged request is as urgent as the older of the two. */
	if (!list_empty(&req->queuelist) && !list_empty(&next->queuelist)) {
		if (time_before((unsigned long)next->fifo_time, (unsigned long)req->fifo_time)) {
			list_move(&req->queuelist, &next->queuelist);
			req->fifo_time = next->fifo_time;
		}
	}
	deadline_remove_request(q, next);
}

static void deadline_move_request(struct deadline_data *dd, struct request *rq)
{
	const int data_dir = rq_data_dir(rq);
	struct request_queue *q = rq->q;

	dd->next_rq[READ] = nullptr;
	dd->next_rq[WRITE] = nullptr;
	dd->next_rq[data_dir] = deadline_latter_request(rq);

	deadline_remove_request(q, rq);
	elv_dispatch_add_tail(q, rq);
}

/* Whether the oldest request of the direction has expired. */
static inline bool deadline_check_fifo(struct deadline_data *dd, int ddir)
{
	struct request *rq = list_first_entry(&dd->fifo_list[ddir], struct request, queuelist);

	return time_after_eq(jiffies, (unsigned long)rq->fifo_time);
}

static int deadline_dispatch_requests(struct request_queue *q, int force)
{
	struct deadline_data *dd = dd_of(q);
	const bool reads = !list_empty(&dd->fifo_list[READ]);
	const bool writes = !list_empty(&dd->fifo_list[WRITE]);
	struct request *rq;
	int data_dir;

	if (dd->next_rq[WRITE])
		rq = dd->next_rq[WRITE];
	else
		rq = dd->next_rq[READ];

	if (rq && dd->batching < (unsigned int)dd->fifo_batch)
		goto dispatch_request;

	if (reads) {
		BUG_ON(RB_EMPTY_ROOT(&dd->sort_list[READ]));
		if (writes && (dd->starved++ >= (unsigned int)dd->writes_starved))
			goto dispatch_writes;
		data_dir = READ;
		goto dispatch_find_request;
	}

	if (writes) {
dispatch_writes:
		BUG_ON(RB_EMPTY_ROOT(&dd->sort_list[WRITE]));
		dd->starved = 0;
		data_dir = WRITE;
		goto dispatch_find_request;
	}
	return 0;

dispatch_find_request:
	if (deadline_check_fifo(dd, data_dir) || !dd->next_rq[data_dir])
		rq = list_first_entry(&dd->fifo_list[data_dir], struct request, queuelist);
	else
		rq = dd->next_rq[data_dir];
	dd->batching = 0;

dispatch_request:
	dd->batching++;
	deadline_move_request(dd, rq);
	return 1;
}

static void deadline_exit_queue(struct elevator_queue *e)
{
	struct deadline_data *dd = (struct deadline_data *)e->elevator_data;

	BUG_ON(!list_empty(&dd->fifo_list[READ]));
	BUG_ON(!list_empty(&dd->fifo_list[WRITE]));
	kfree(dd);
}

static int deadline_init_queue(struct request_queue *q, struct elevator_type *e)
{
	struct deadline_data *dd;
	struct elevator_queue *eq;

	eq = elevator_alloc(q, e);
	if (!eq)
		return -ENOMEM;
	dd = (struct deadline_data *)kzalloc_node(sizeof(*dd), GFP_KERNEL, q->node);
	if (!dd) {
		kobject_put(&eq->kobj);
		return -ENOMEM;
	}
	eq->elevator_data = dd;

	for (int dir = READ; dir <= WRITE; dir++) {
		INIT_LIST_HEAD(&dd->fifo_list[dir]);
		dd->sort_list[dir] = RB_ROOT;
	}
	dd->fifo_expire[READ] = read_expire;
	dd->fifo_expire[WRITE] = write_expire;
	dd->writes_starved = writes_starved;
	dd->front_merges = 1;
	dd->fifo_batch = fifo_batch;

	spin_lock_irq(q->queue_lock);
	q->elevator = eq;
	spin_unlock_irq(q->queue_lock);
	return 0;
}

/* The "iosched" files: base-10 numbers up to the first non-digit. */

static ssize_t deadline_var_show(int var, char *page)
{
	return sprintf(page, "%d\n", var);
}

static void deadline_var_store(int *var, const char *page)
{
	*var = (int)simple_strtol(page, nullptr, 10);
}

KOVRA_END_DECLS

template <int deadline_data::*Field, bool Msecs>
static ssize_t deadline_show(struct elevator_queue *e, char *page)
{
	struct deadline_data *dd = (struct deadline_data *)e->elevator_data;
	int data = dd->*Field;

	if (Msecs)
		data = (int)jiffies_to_msecs((unsigned long)data);
	return deadline_var_show(data, page);
}

template <int deadline_data::*Field, int Min, int Max, bool Msecs>
static ssize_t deadline_store(struct elevator_queue *e, const char *page, size_t count)
{
	struct deadline_data *dd = (struct deadline_data *)e->elevator_data;
	int data;

	deadline_var_store(&data, page);
	if (data < Min)
		data = Min;
	else if (data > Max)
		data = Max;
	if (Msecs)
		dd->*Field = (int)msecs_to_jiffies((unsigned int)data);
	else
		dd->*Field = data;
	return (ssize_t)count;
}

KOVRA_BEGIN_DECLS

/* The expiry fields are entries of an array: their members by hand. */
static ssize_t read_expire_show(struct elevator_queue *e, char *page)
{
	struct deadline_data *dd = (struct deadline_data *)e->elevator_data;

	return deadline_var_show((int)jiffies_to_msecs((unsigned long)dd->fifo_expire[READ]), page);
}

static ssize_t write_expire_show(struct elevator_queue *e, char *page)
{
	struct deadline_data *dd = (struct deadline_data *)e->elevator_data;

	return deadline_var_show((int)jiffies_to_msecs((unsigned long)dd->fifo_expire[WRITE]), page);
}

static ssize_t expire_store(struct elevator_queue *e, const char *page, size_t count, int dir)
{
	struct deadline_data *dd = (struct deadline_data *)e->elevator_data;
	int data;

	deadline_var_store(&data, page);
	if (data < 0)
		data = 0;
	dd->fifo_expire[dir] = (int)msecs_to_jiffies((unsigned int)data);
	return (ssize_t)count;
}

static ssize_t read_expire_store(struct elevator_queue *e, const char *page, size_t count)
{
	return expire_store(e, page, count, READ);
}

static ssize_t write_expire_store(struct elevator_queue *e, const char *page, size_t count)
{
	return expire_store(e, page, count, WRITE);
}

static struct elv_fs_entry deadline_attrs[] = {
	{ { "read_expire", 0644 }, read_expire_show, read_expire_store },
	{ { "write_expire", 0644 }, write_expire_show, write_expire_store },
	{ { "writes_starved", 0644 }, deadline_show<&deadline_data::writes_starved, false>,
	  deadline_store<&deadline_data::writes_starved, INT_MIN, INT_MAX, false> },
	{ { "front_merges", 0644 }, deadline_show<&deadline_data::front_merges, false>,
	  deadline_store<&deadline_data::front_merges, 0, 1, false> },
	{ { "fifo_batch", 0644 }, deadline_show<&deadline_data::fifo_batch, false>,
	  deadline_store<&deadline_data::fifo_batch, 0, INT_MAX, false> },
	{},
};

static struct elevator_type iosched_deadline = {
	.ops = {
		.elevator_merge_fn = deadline_merge,
		.elevator_merged_fn = deadline_merged_request,
		.elevator_merge_req_fn = deadline_merged_requests,
		.elevator_dispatch_fn = deadline_dispatch_requests,
		.elevator_add_req_fn = deadline_add_request,
		.elevator_former_req_fn = elv_rb_former_request,
		.elevator_latter_req_fn = elv_rb_latter_request,
		.elevator_init_fn = deadline_init_queue,
		.elevator_exit_fn = deadline_exit_queue,
	},
	.elevator_attrs = deadline_attrs,
	.elevator_name = "deadline",
	.elevator_owner = THIS_MODULE,
};

static int __init deadline_init(void)
{
	return elv_register(&iosched_deadline);
}

static void __exit deadline_exit(void)
{
	elv_unregister(&iosched_deadline);
}

/* After noop, at the same level. */
device_initcall_sync(deadline_init);
module_exit(deadline_exit);

KOVRA_END_DECLS
