/* The I/O scheduler framework: the registry of scheduler types, the
 * choice of a queue's scheduler and switching it while the queue runs,
 * the "iosched" directory, and the request path's calls into the
 * scheduler (merging, inserting, dispatching, completion). */
#include <kovra/kernel.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/elevator.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>
#include <kovra/iocontext.h>
#include <kovra/blktrace_api.h>
#include <kovra/kmod.h>
#include <kovra/kobject.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/printk.h>
#include <kovra/rcupdate.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include <kovra/trace_block.h>
#include "blk.h"

KOVRA_BEGIN_DECLS

static DEFINE_SPINLOCK(elv_list_lock);
static LIST_HEAD(elv_list);
/* The scheduler "elevator=" asked for; empty: none. */
static char chosen_elevator[ELV_NAME_MAX];

static struct elevator_type *elevator_find(const char *name)
{
	struct elevator_type *e;

	list_for_each_entry(e, &elv_list, list) {
		if (!strcmp(e->elevator_name, name))
			return e;
	}
	return nullptr;
}

static void elevator_put(struct elevator_type *e)
{
	module_put(e->elevator_owner);
}

/* The type with a module reference; its module is asked for when it is
 * not registered and try_loading is set. */
static struct elevator_type *elevator_get(const char *name, bool try_loading)
{
	struct elevator_type *e;

	spin_lock(&elv_list_lock);
	e = elevator_find(name);
	if (!e && try_loading) {
		spin_unlock(&elv_list_lock);
		request_module("%s-iosched", name);
		spin_lock(&elv_list_lock);
		e = elevator_find(name);
	}
	if (e && !try_module_get(e->elevator_owner))
		e = nullptr;
	spin_unlock(&elv_list_lock);
	return e;
}

static int __init elevator_setup(char *str)
{
	strlcpy(chosen_elevator, str, sizeof(chosen_elevator));
	return 1;
}
__setup("elevator=", elevator_setup);

void load_default_elevator_module(void)
{
	struct elevator_type *e;

	if (!chosen_elevator[0])
		return;
	spin_lock(&elv_list_lock);
	e = elevator_find(chosen_elevator);
	spin_unlock(&elv_list_lock);
	if (!e)
		request_module("%s-iosched", chosen_elevator);
}

/* The "iosched" directory. */

static ssize_t elv_attr_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	struct elv_fs_entry *entry = container_of(attr, struct elv_fs_entry, attr);
	struct elevator_queue *e = container_of(kobj, struct elevator_queue, kobj);
	ssize_t error;

	if (!entry->show)
		return -EIO;
	mutex_lock(&e->sysfs_lock);
	error = e->type ? entry->show(e, page) : -ENOENT;
	mutex_unlock(&e->sysfs_lock);
	return error;
}

static ssize_t elv_attr_store(struct kobject *kobj, struct attribute *attr, const char *page,
			      size_t length)
{
	struct elv_fs_entry *entry = container_of(attr, struct elv_fs_entry, attr);
	struct elevator_queue *e = container_of(kobj, struct elevator_queue, kobj);
	ssize_t error;

	if (!entry->store)
		return -EIO;
	mutex_lock(&e->sysfs_lock);
	error = e->type ? entry->store(e, page, length) : -ENOENT;
	mutex_unlock(&e->sysfs_lock);
	return error;
}

static const struct sysfs_ops elv_sysfs_ops = {
	.show = elv_attr_show,
	.store = elv_attr_store,
};

/* The "iosched" directory may outlive the switch that ended its
 * scheduler: the instance goes with its last reference. */
static void elevator_release(struct kobject *kobj)
{
	struct elevator_queue *e = container_of(kobj, struct elevator_queue, kobj);

	elevator_put(e->type);
	kfree(e);
}

static const struct kobj_type elv_ktype = {
	.release = elevator_release,
	.sysfs_ops = &elv_sysfs_ops,
};

struct elevator_queue *elevator_alloc(struct request_queue *q, struct elevator_type *e)
{
	struct elevator_queue *eq;

	eq = (struct elevator_queue *)kzalloc_node(sizeof(*eq), GFP_KERNEL, q->node);
	if (unlikely(!eq))
		return nullptr;
	eq->type = e;
	kobject_init(&eq->kobj, &elv_ktype);
	mutex_init(&eq->sysfs_lock);
	for (auto &head : eq->hash)
		INIT_HLIST_HEAD(&head);
	return eq;
}
EXPORT_SYMBOL(elevator_alloc);

int elevator_init(struct request_queue *q, const char *name)
{
	struct elevator_type *e = nullptr;
	int err;

	if (unlikely(q->elevator))
		return 0;

	INIT_LIST_HEAD(&q->queue_head);
	q->last_merge = nullptr;
	q->end_sector = 0;
	q->boundary_rq = nullptr;

	if (name) {
		e = elevator_get(name, true);
		if (!e)
			return -EINVAL;
	}
	if (!e && *chosen_elevator) {
		e = elevator_get(chosen_elevator, false);
		if (!e)
			printk(KERN_ERR "I/O scheduler %s not found\n", chosen_elevator);
	}
	if (!e) {
		e = elevator_get("cfq", false);
		if (!e) {
			printk(KERN_ERR "Default I/O scheduler not found. Using noop.\n");
			e = elevator_get("noop", false);
		}
	}
	if (WARN_ON(!e))
		return -EINVAL;

	err = e->ops.elevator_init_fn(q, e);
	if (err)
		elevator_put(e);
	return err;
}
EXPORT_SYMBOL(elevator_init);

void elevator_exit(struct elevator_queue *e)
{
	mutex_lock(&e->sysfs_lock);
	if (e->type->ops.elevator_exit_fn)
		e->type->ops.elevator_exit_fn(e);
	mutex_unlock(&e->sysfs_lock);
	kobject_put(&e->kobj);
}
EXPORT_SYMBOL(elevator_exit);

int elv_register_queue(struct request_queue *q)
{
	struct elevator_queue *e = q->elevator;
	int error;

	error = kobject_add(&e->kobj, &q->kobj, "%s", "iosched");
	if (!error) {
		struct elv_fs_entry *attr = e->type->elevator_attrs;

		if (attr) {
			while (attr->attr.name) {
				if (sysfs_create_file(&e->kobj, &attr->attr))
					break;
				attr++;
			}
		}
		kobject_uevent(&e->kobj, KOBJ_ADD);
		e->registered = 1;
		if (e->type->ops.elevator_registered_fn)
			e->type->ops.elevator_registered_fn(q);
	}
	return error;
}
EXPORT_SYMBOL(elv_register_queue);

void elv_unregister_queue(struct request_queue *q)
{
	if (q) {
		struct elevator_queue *e = q->elevator;

		kobject_uevent(&e->kobj, KOBJ_REMOVE);
		kobject_del(&e->kobj);
		e->registered = 0;
	}
}
EXPORT_SYMBOL(elv_unregister_queue);

int elv_register(struct elevator_type *e)
{
	const char *def = "";

	if (e->icq_size) {
		if (WARN_ON(e->icq_size < sizeof(struct io_cq)) || WARN_ON(e->icq_align < 8))
			return -EINVAL;
		snprintf(e->icq_cache_name, sizeof(e->icq_cache_name), "%s_io_cq", e->elevator_name);
		e->icq_cache = kmem_cache_create(e->icq_cache_name, e->icq_size, e->icq_align, 0,
						 nullptr);
		if (!e->icq_cache)
			return -ENOMEM;
	}

	spin_lock(&elv_list_lock);
	if (elevator_find(e->elevator_name)) {
		spin_unlock(&elv_list_lock);
		if (e->icq_cache)
			kmem_cache_destroy(e->icq_cache);
		return -EBUSY;
	}
	list_add_tail(&e->list, &elv_list);
	spin_unlock(&elv_list_lock);

	if (!strcmp(e->elevator_name, chosen_elevator) ||
	    (!*chosen_elevator && !strcmp(e->elevator_name, "cfq")))
		def = " (default)";
	printk(KERN_INFO "io scheduler %s registered%s\n", e->elevator_name, def);
	return 0;
}
EXPORT_SYMBOL_GPL(elv_register);

void elv_unregister(struct elevator_type *e)
{
	spin_lock(&elv_list_lock);
	list_del_init(&e->list);
	spin_unlock(&elv_list_lock);

	/* io_cq records are freed after a grace period. */
	if (e->icq_cache) {
		rcu_barrier();
		kmem_cache_destroy(e->icq_cache);
		e->icq_cache = nullptr;
	}
}
EXPORT_SYMBOL_GPL(elv_unregister);

/* Called with the queue's sysfs_lock held.  Bypass drains every request
 * that carries the old scheduler's data before it goes. */
static int elevator_switch(struct request_queue *q, struct elevator_type *new_e)
{
	struct elevator_queue *old = q->elevator;
	bool registered = old->registered;
	int err;

	blk_queue_bypass_start(q);
	if (registered)
		elv_unregister_queue(q);

	spin_lock_irq(q->queue_lock);
	ioc_clear_queue(q);
	spin_unlock_irq(q->queue_lock);

	err = new_e->ops.elevator_init_fn(q, new_e);
	if (err)
		goto fail_init;

	if (registered) {
		err = elv_register_queue(q);
		if (err)
			goto fail_register;
	}

	elevator_exit(old);
	blk_queue_bypass_end(q);
	blk_add_trace_msg(q, "elv switch: %s", new_e->elevator_name);
	return 0;

fail_register:
	elevator_exit(q->elevator);
fail_init:
	/* The old scheduler runs on. */
	q->elevator = old;
	if (registered)
		(void)elv_register_queue(q);
	blk_queue_bypass_end(q);
	return err;
}

int __elevator_change(struct request_queue *q, const char *name)
{
	char elevator_name[ELV_NAME_MAX];
	struct elevator_type *e;

	if (!q->elevator)
		return -ENXIO;

	strlcpy(elevator_name, name, sizeof(elevator_name));
	e = elevator_get(strstrip(elevator_name), true);
	if (!e) {
		printk(KERN_ERR "elevator: type %s not found\n", elevator_name);
		return -EINVAL;
	}
	if (!strcmp(elevator_name, q->elevator->type->elevator_name)) {
		elevator_put(e);
		return 0;
	}
	return elevator_switch(q, e);
}

int elevator_change(struct request_queue *q, const char *name)
{
	int ret;

	mutex_lock(&q->sysfs_lock);
	ret = __elevator_change(q, name);
	mutex_unlock(&q->sysfs_lock);
	return ret;
}
EXPORT_SYMBOL(elevator_change);

ssize_t elv_iosched_store(struct request_queue *q, const char *name, size_t count)
{
	int ret;

	if (!q->elevator)
		return (ssize_t)count;
	ret = __elevator_change(q, name);
	if (!ret)
		return (ssize_t)count;
	printk(KERN_ERR "elevator: switch to %s failed\n", name);
	return ret;
}

ssize_t elv_iosched_show(struct request_queue *q, char *name)
{
	struct elevator_queue *e = q->elevator;
	struct elevator_type *elv = nullptr;
	struct elevator_type *cur;
	int len = 0;

	if (!e || !blk_queue_flag(q, QF_STACKABLE))
		return sprintf(name, "none\n");
	elv = e->type;

	spin_lock(&elv_list_lock);
	list_for_each_entry(cur, &elv_list, list) {
		if (!strcmp(elv->elevator_name, cur->elevator_name))
			len += sprintf(name + len, "[%s] ", elv->elevator_name);
		else
			len += sprintf(name + len, "%s ", cur->elevator_name);
	}
	spin_unlock(&elv_list_lock);
	len += sprintf(name + len, "\n");
	return len;
}

/* The request path, all under the queue lock. */

bool elv_bio_merge_ok(struct request *rq, struct bio *bio)
{
	struct request_queue *q = rq->q;
	struct elevator_queue *e = q->elevator;

	if (!blk_rq_merge_ok(rq, bio))
		return false;
	if (e->type->ops.elevator_allow_bio_merge_fn)
		return e->type->ops.elevator_allow_bio_merge_fn(q, rq, bio) != 0;
	return true;
}
EXPORT_SYMBOL(elv_bio_merge_ok);

int elv_merge(struct request_queue *q, struct request **req, struct bio *bio)
{
	struct elevator_queue *e = q->elevator;
	struct request *rq;

	if (blk_queue_nomerges(q) || !bio_mergeable(bio))
		return ELEVATOR_NO_MERGE;

	/* The request the last merge used is the likeliest. */
	if (q->last_merge && elv_bio_merge_ok(q->last_merge, bio)) {
		int ret = blk_try_merge(q->last_merge, bio);

		if (ret != ELEVATOR_NO_MERGE) {
			*req = q->last_merge;
			return ret;
		}
	}
	if (blk_queue_noxmerges(q))
		return ELEVATOR_NO_MERGE;

	rq = elv_rqhash_find(q, bio->bi_iter.bi_sector);
	if (rq && elv_bio_merge_ok(rq, bio)) {
		*req = rq;
		return ELEVATOR_BACK_MERGE;
	}
	if (e->type->ops.elevator_merge_fn)
		return e->type->ops.elevator_merge_fn(q, req, bio);
	return ELEVATOR_NO_MERGE;
}

/* A request being inserted joins a queued one it continues; true when
 * it was merged away. */
bool elv_attempt_insert_merge(struct request_queue *q, struct request *rq)
{
	struct request *__rq;
	bool ret = false;

	if (blk_queue_nomerges(q))
		return false;
	if (q->last_merge && blk_attempt_req_merge(q, q->last_merge, rq))
		return true;
	if (blk_queue_noxmerges(q))
		return false;

	/* Each merge may make the grown request continue another. */
	while (true) {
		__rq = elv_rqhash_find(q, blk_rq_pos(rq));
		if (!__rq || !blk_attempt_req_merge(q, __rq, rq))
			break;
		ret = true;
		rq = __rq;
	}
	return ret;
}

void elv_merged_request(struct request_queue *q, struct request *rq, int type)
{
	struct elevator_queue *e = q->elevator;

	if (e->type->ops.elevator_merged_fn)
		e->type->ops.elevator_merged_fn(q, rq, type);
	if (type == ELEVATOR_BACK_MERGE)
		elv_rqhash_reposition(q, rq);
	q->last_merge = rq;
}

void elv_merge_requests(struct request_queue *q, struct request *rq, struct request *next)
{
	struct elevator_queue *e = q->elevator;
	const bool next_sorted = next->cmd_flags & REQ_SORTED;

	if (next_sorted && e->type->ops.elevator_merge_req_fn)
		e->type->ops.elevator_merge_req_fn(q, rq, next);
	elv_rqhash_reposition(q, rq);
	if (next_sorted) {
		elv_rqhash_del(q, next);
		q->nr_sorted--;
	}
	q->last_merge = rq;
}

void elv_bio_merged(struct request_queue *q, struct request *rq, struct bio *bio)
{
	struct elevator_queue *e = q->elevator;

	if (e->type->ops.elevator_bio_merged_fn)
		e->type->ops.elevator_bio_merged_fn(q, rq, bio);
}

void elv_drain_elevator(struct request_queue *q)
{
	static int printed;

	while (q->elevator->type->ops.elevator_dispatch_fn(q, 1))
		;
	if (q->nr_sorted && printed++ < 10)
		printk(KERN_ERR "%s: forced dispatching is broken (nr_sorted=%u), please report this\n",
		       q->elevator->type->elevator_name, q->nr_sorted);
}

void elv_requeue_request(struct request_queue *q, struct request *rq)
{
	if (blk_account_rq(rq)) {
		q->in_flight[rq_is_sync(rq)]--;
		if (rq->cmd_flags & REQ_SORTED) {
			struct elevator_queue *e = q->elevator;

			if (e->type->ops.elevator_deactivate_req_fn)
				e->type->ops.elevator_deactivate_req_fn(q, rq);
		}
	}
	rq->cmd_flags &= ~(u64)REQ_STARTED;
	blk_pm_requeue_request(rq);
	__elv_add_request(q, rq, ELEVATOR_INSERT_REQUEUE);
}

void __elv_add_request(struct request_queue *q, struct request *rq, int where)
{
	trace_block_rq_insert(q, rq);
	blk_pm_add_request(q, rq);
	rq->q = q;

	if (rq->cmd_flags & REQ_SOFTBARRIER) {
		/* Nothing is sorted across a barrier. */
		if (rq->cmd_type == REQ_TYPE_FS) {
			q->end_sector = blk_rq_pos(rq) + blk_rq_sectors(rq);
			q->boundary_rq = rq;
		}
	} else if (!(rq->cmd_flags & REQ_ELVPRIV) &&
		   (where == ELEVATOR_INSERT_SORT || where == ELEVATOR_INSERT_SORT_MERGE)) {
		where = ELEVATOR_INSERT_BACK;
	}

	switch (where) {
	case ELEVATOR_INSERT_REQUEUE:
	case ELEVATOR_INSERT_FRONT:
		rq->cmd_flags |= REQ_SOFTBARRIER;
		list_add(&rq->queuelist, &q->queue_head);
		break;

	case ELEVATOR_INSERT_BACK:
		rq->cmd_flags |= REQ_SOFTBARRIER;
		elv_drain_elevator(q);
		list_add_tail(&rq->queuelist, &q->queue_head);
		/* It may be what a scheduler holding requests back waits
		 * for; requests put at the back are not merged anyway. */
		__blk_run_queue(q);
		break;

	case ELEVATOR_INSERT_SORT_MERGE:
		if (elv_attempt_insert_merge(q, rq))
			break;
		[[fallthrough]];
	case ELEVATOR_INSERT_SORT:
		BUG_ON(rq->cmd_type != REQ_TYPE_FS);
		rq->cmd_flags |= REQ_SORTED;
		q->nr_sorted++;
		if (rq_mergeable(rq)) {
			elv_rqhash_add(q, rq);
			if (!q->last_merge)
				q->last_merge = rq;
		}
		/* The scheduler may run the queue: rq is its own now. */
		q->elevator->type->ops.elevator_add_req_fn(q, rq);
		break;

	case ELEVATOR_INSERT_FLUSH:
		rq->cmd_flags |= REQ_SOFTBARRIER;
		blk_insert_flush(rq);
		break;

	default:
		printk(KERN_ERR "%s: bad insertion point %d\n", __func__, where);
		BUG();
	}
}
EXPORT_SYMBOL(__elv_add_request);

void elv_add_request(struct request_queue *q, struct request *rq, int where)
{
	unsigned long flags;

	spin_lock_irqsave(q->queue_lock, flags);
	__elv_add_request(q, rq, where);
	spin_unlock_irqrestore(q->queue_lock, flags);
}
EXPORT_SYMBOL(elv_add_request);

struct request *__elv_next_request(struct request_queue *q)
{
	while (true) {
		if (!list_empty(&q->queue_head))
			return list_entry(q->queue_head.next, struct request, queuelist);
		/* A device that cannot queue behind a flush waits for it to
		 * end, which runs the queue again. */
		if (q->fq && q->fq->flush_pending_idx != q->fq->flush_running_idx &&
		    test_bit(QF_FLUSH_NQ, &q->queue_flags)) {
			q->fq->flush_queue_delayed = 1;
			return nullptr;
		}
		if (blk_queue_bypass(q) ||
		    !q->elevator->type->ops.elevator_dispatch_fn(q, 0))
			return nullptr;
	}
}

void elv_completed_request(struct request_queue *q, struct request *rq)
{
	struct elevator_queue *e = q->elevator;

	if (blk_account_rq(rq)) {
		q->in_flight[rq_is_sync(rq)]--;
		if ((rq->cmd_flags & REQ_SORTED) && e->type->ops.elevator_completed_req_fn)
			e->type->ops.elevator_completed_req_fn(q, rq);
	}
}

struct request *elv_former_request(struct request_queue *q, struct request *rq)
{
	struct elevator_queue *e = q->elevator;

	if (e->type->ops.elevator_former_req_fn)
		return e->type->ops.elevator_former_req_fn(q, rq);
	return nullptr;
}

struct request *elv_latter_request(struct request_queue *q, struct request *rq)
{
	struct elevator_queue *e = q->elevator;

	if (e->type->ops.elevator_latter_req_fn)
		return e->type->ops.elevator_latter_req_fn(q, rq);
	return nullptr;
}

int elv_set_request(struct request_queue *q, struct request *rq, struct bio *bio, gfp_t gfp)
{
	struct elevator_queue *e = q->elevator;

	if (e->type->ops.elevator_set_req_fn)
		return e->type->ops.elevator_set_req_fn(q, rq, bio, gfp);
	return 0;
}

void elv_put_request(struct request_queue *q, struct request *rq)
{
	struct elevator_queue *e = q->elevator;

	if (e->type->ops.elevator_put_req_fn)
		e->type->ops.elevator_put_req_fn(rq);
}

int elv_may_queue(struct request_queue *q, unsigned int op, unsigned int op_flags)
{
	struct elevator_queue *e = q->elevator;

	if (e->type->ops.elevator_may_queue_fn)
		return e->type->ops.elevator_may_queue_fn(q, op, op_flags);
	return ELV_MQUEUE_MAY;
}

KOVRA_END_DECLS
