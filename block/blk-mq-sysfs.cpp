/* The multi-queue view in sysfs: "mq" under a registered disk, one
 * directory per mapped hardware context named by its index, and in it a
 * "cpu<n>" directory per software queue mapped there.  The objects live
 * inside the queue, the contexts and the software queues and go with
 * them; the directories are rebuilt whenever the mapping changes. */
#include <kovra/kernel.h>
#include <kovra/blk-mq.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/kobject.h>
#include <kovra/mutex.h>
#include <kovra/percpu.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/sysfs.h>
#include "blk-mq.h"

namespace {

struct blk_mq_ctx_sysfs_entry {
	struct attribute attr;
	ssize_t (*show)(struct blk_mq_ctx *ctx, char *page);
	ssize_t (*store)(struct blk_mq_ctx *ctx, const char *page, size_t count);
};

struct blk_mq_hw_ctx_sysfs_entry {
	struct attribute attr;
	ssize_t (*show)(struct blk_mq_hw_ctx *hctx, char *page);
	ssize_t (*store)(struct blk_mq_hw_ctx *hctx, const char *page, size_t count);
};

/* Every file is read and written under the queue's sysfs lock, and not
 * at all once the queue is dying. */
template <typename Op>
ssize_t blk_mq_attr_call(struct request_queue *q, Op op)
{
	ssize_t res = -ENOENT;

	mutex_lock(&q->sysfs_lock);
	if (!blk_queue_dying(q))
		res = op();
	mutex_unlock(&q->sysfs_lock);
	return res;
}

ssize_t blk_mq_sysfs_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	auto *entry = container_of(attr, struct blk_mq_ctx_sysfs_entry, attr);
	struct blk_mq_ctx *ctx = container_of(kobj, struct blk_mq_ctx, kobj);

	if (!entry->show)
		return -EIO;
	return blk_mq_attr_call(ctx->queue, [&] { return entry->show(ctx, page); });
}

ssize_t blk_mq_sysfs_store(struct kobject *kobj, struct attribute *attr, const char *page,
			   size_t length)
{
	auto *entry = container_of(attr, struct blk_mq_ctx_sysfs_entry, attr);
	struct blk_mq_ctx *ctx = container_of(kobj, struct blk_mq_ctx, kobj);

	if (!entry->store)
		return -EIO;
	return blk_mq_attr_call(ctx->queue, [&] { return entry->store(ctx, page, length); });
}

ssize_t blk_mq_hw_sysfs_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	auto *entry = container_of(attr, struct blk_mq_hw_ctx_sysfs_entry, attr);
	struct blk_mq_hw_ctx *hctx = container_of(kobj, struct blk_mq_hw_ctx, kobj);

	if (!entry->show)
		return -EIO;
	return blk_mq_attr_call(hctx->queue, [&] { return entry->show(hctx, page); });
}

ssize_t blk_mq_hw_sysfs_store(struct kobject *kobj, struct attribute *attr, const char *page,
			      size_t length)
{
	auto *entry = container_of(attr, struct blk_mq_hw_ctx_sysfs_entry, attr);
	struct blk_mq_hw_ctx *hctx = container_of(kobj, struct blk_mq_hw_ctx, kobj);

	if (!entry->store)
		return -EIO;
	return blk_mq_attr_call(hctx->queue, [&] { return entry->store(hctx, page, length); });
}

/* A request list: the title, then each request, while the page has
 * room. */
ssize_t sysfs_list_show(char *page, struct list_head *list, const char *msg)
{
	const size_t limit = PAGE_SIZE - 1;
	char *start_page = page;
	struct request *rq;
	size_t len = 0;

	len += (size_t)snprintf(page, limit, "%s:\n", msg);
	list_for_each_entry(rq, list, queuelist) {
		const size_t room = limit - len;
		int n = snprintf(page + len, room, "\t%p\n", (void *)rq);

		if ((size_t)n >= room) {
			/* The marker replaces the last line when even it
			 * does not fit. */
			if (room < sizeof("\t...\n")) {
				char *line = page + len;

				while (line > start_page && line[-1] != '\n')
					line--;
				if (line > start_page) {
					line--;
					while (line > start_page && line[-1] != '\n')
						line--;
				}
				len = (size_t)(line - start_page);
			}
			len += (size_t)snprintf(page + len, limit - len, "\t...\n");
			break;
		}
		len += (size_t)n;
	}
	return (ssize_t)len;
}

ssize_t blk_mq_sysfs_dispatched_show(struct blk_mq_ctx *ctx, char *page)
{
	return sprintf(page, "%lu %lu\n", ctx->rq_dispatched[1], ctx->rq_dispatched[0]);
}

ssize_t blk_mq_sysfs_merged_show(struct blk_mq_ctx *ctx, char *page)
{
	return sprintf(page, "%lu\n", ctx->rq_merged);
}

ssize_t blk_mq_sysfs_completed_show(struct blk_mq_ctx *ctx, char *page)
{
	return sprintf(page, "%lu %lu\n", ctx->rq_completed[1], ctx->rq_completed[0]);
}

ssize_t blk_mq_sysfs_rq_list_show(struct blk_mq_ctx *ctx, char *page)
{
	ssize_t ret;

	spin_lock(&ctx->lock);
	ret = sysfs_list_show(page, &ctx->rq_list, "CTX pending");
	spin_unlock(&ctx->lock);
	return ret;
}

ssize_t blk_mq_hw_sysfs_queued_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	return sprintf(page, "%lu\n", hctx->queued);
}

ssize_t blk_mq_hw_sysfs_run_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	return sprintf(page, "%lu\n", hctx->run);
}

ssize_t blk_mq_hw_sysfs_dispatched_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	char *start_page = page;

	page += sprintf(page, "%8u\t%lu\n", 0U, hctx->dispatched[0]);
	for (unsigned int i = 1; i < BLK_MQ_MAX_DISPATCH_ORDER; i++) {
		unsigned int d = 1U << (i - 1);

		page += sprintf(page, i == BLK_MQ_MAX_DISPATCH_ORDER - 1 ? "%8u+\t%lu\n" : "%8u\t%lu\n",
				d, hctx->dispatched[i]);
	}
	return page - start_page;
}

ssize_t blk_mq_hw_sysfs_rq_list_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	ssize_t ret;

	spin_lock(&hctx->lock);
	ret = sysfs_list_show(page, &hctx->dispatch, "HCTX pending");
	spin_unlock(&hctx->lock);
	return ret;
}

ssize_t blk_mq_hw_sysfs_tags_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	return blk_mq_tag_sysfs_show(hctx->tags, page);
}

ssize_t blk_mq_hw_sysfs_active_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	return sprintf(page, "%u\n", (unsigned int)hctx->nr_active.read());
}

ssize_t blk_mq_hw_sysfs_cpus_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	unsigned int cpu;
	bool first = true;
	ssize_t ret = 0;

	for_each_cpu(cpu, hctx->cpumask) {
		ret += sprintf(page + ret, first ? "%u" : ", %u", cpu);
		first = false;
	}
	ret += sprintf(page + ret, "\n");
	return ret;
}

ssize_t blk_mq_hw_sysfs_poll_show(struct blk_mq_hw_ctx *hctx, char *page)
{
	return sprintf(page, "considered=%lu, invoked=%lu, success=%lu\n", hctx->poll_considered,
		       hctx->poll_invoked, hctx->poll_success);
}

ssize_t blk_mq_hw_sysfs_poll_store(struct blk_mq_hw_ctx *hctx, const char *page, size_t size)
{
	hctx->poll_considered = hctx->poll_invoked = hctx->poll_success = 0;
	return (ssize_t)size;
}

const blk_mq_ctx_sysfs_entry blk_mq_sysfs_dispatched = {
	{ "dispatched", 0444 }, blk_mq_sysfs_dispatched_show, nullptr };
const blk_mq_ctx_sysfs_entry blk_mq_sysfs_merged = {
	{ "merged", 0444 }, blk_mq_sysfs_merged_show, nullptr };
const blk_mq_ctx_sysfs_entry blk_mq_sysfs_completed = {
	{ "completed", 0444 }, blk_mq_sysfs_completed_show, nullptr };
const blk_mq_ctx_sysfs_entry blk_mq_sysfs_rq_list = {
	{ "rq_list", 0444 }, blk_mq_sysfs_rq_list_show, nullptr };

struct attribute *default_ctx_attrs[] = {
	const_cast<struct attribute *>(&blk_mq_sysfs_dispatched.attr),
	const_cast<struct attribute *>(&blk_mq_sysfs_merged.attr),
	const_cast<struct attribute *>(&blk_mq_sysfs_completed.attr),
	const_cast<struct attribute *>(&blk_mq_sysfs_rq_list.attr),
	nullptr,
};

const blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_queued = {
	{ "queued", 0444 }, blk_mq_hw_sysfs_queued_show, nullptr };
const blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_run = {
	{ "run", 0444 }, blk_mq_hw_sysfs_run_show, nullptr };
const blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_dispatched = {
	{ "dispatched", 0444 }, blk_mq_hw_sysfs_dispatched_show, nullptr };
const blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_pending = {
	{ "pending", 0444 }, blk_mq_hw_sysfs_rq_list_show, nullptr };
const blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_tags = {
	{ "tags", 0444 }, blk_mq_hw_sysfs_tags_show, nullptr };
const blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_cpus = {
	{ "cpu_list", 0444 }, blk_mq_hw_sysfs_cpus_show, nullptr };
const blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_active = {
	{ "active", 0444 }, blk_mq_hw_sysfs_active_show, nullptr };
const blk_mq_hw_ctx_sysfs_entry blk_mq_hw_sysfs_poll = {
	{ "io_poll", 0644 }, blk_mq_hw_sysfs_poll_show, blk_mq_hw_sysfs_poll_store };

struct attribute *default_hw_ctx_attrs[] = {
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_queued.attr),
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_run.attr),
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_dispatched.attr),
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_pending.attr),
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_tags.attr),
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_cpus.attr),
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_active.attr),
	const_cast<struct attribute *>(&blk_mq_hw_sysfs_poll.attr),
	nullptr,
};

const struct sysfs_ops blk_mq_sysfs_ops = {
	.show = blk_mq_sysfs_show,
	.store = blk_mq_sysfs_store,
};

const struct sysfs_ops blk_mq_hw_sysfs_ops = {
	.show = blk_mq_hw_sysfs_show,
	.store = blk_mq_hw_sysfs_store,
};

/* The objects are embedded and freed with their owners. */
void blk_mq_sysfs_release(struct kobject *kobj) {}

const struct kobj_type blk_mq_ktype = {
	.release = blk_mq_sysfs_release,
};

const struct kobj_type blk_mq_ctx_ktype = {
	.release = blk_mq_sysfs_release,
	.sysfs_ops = &blk_mq_sysfs_ops,
	.default_attrs = default_ctx_attrs,
};

const struct kobj_type blk_mq_hw_ktype = {
	.release = blk_mq_sysfs_release,
	.sysfs_ops = &blk_mq_hw_sysfs_ops,
	.default_attrs = default_hw_ctx_attrs,
};

void blk_mq_unregister_hctx(struct blk_mq_hw_ctx *hctx)
{
	if (!hctx->nr_ctx)
		return;
	for (unsigned int i = 0; i < hctx->nr_ctx; i++)
		kobject_del(&hctx->ctxs[i]->kobj);
	kobject_del(&hctx->kobj);
}

int blk_mq_register_hctx(struct blk_mq_hw_ctx *hctx)
{
	struct request_queue *q = hctx->queue;
	int ret;

	if (!hctx->nr_ctx)
		return 0;
	ret = kobject_add(&hctx->kobj, &q->mq_kobj, "%u", hctx->queue_num);
	if (ret)
		return ret;
	for (unsigned int i = 0; i < hctx->nr_ctx; i++) {
		struct blk_mq_ctx *ctx = hctx->ctxs[i];

		ret = kobject_add(&ctx->kobj, &hctx->kobj, "cpu%u", ctx->cpu);
		if (ret)
			break;
	}
	return ret;
}

} // namespace

KOVRA_BEGIN_DECLS

void blk_mq_hctx_kobj_init(struct blk_mq_hw_ctx *hctx)
{
	kobject_init(&hctx->kobj, &blk_mq_hw_ktype);
}

void __blk_mq_unregister_dev(struct device *dev, struct request_queue *q)
{
	for (unsigned int i = 0; i < q->nr_hw_queues; i++) {
		struct blk_mq_hw_ctx *hctx = q->queue_hw_ctx[i];

		if (hctx->nr_ctx) {
			blk_mq_unregister_hctx(hctx);
			for (unsigned int j = 0; j < hctx->nr_ctx; j++)
				kobject_put(&hctx->ctxs[j]->kobj);
		}
		kobject_put(&hctx->kobj);
	}
	kobject_uevent(&q->mq_kobj, KOBJ_REMOVE);
	kobject_del(&q->mq_kobj);
	kobject_put(&q->mq_kobj);
	kobject_put(&dev->kobj);
	q->mq_sysfs_init_done = false;
}

void blk_mq_unregister_dev(struct device *dev, struct request_queue *q)
{
	blk_mq_disable_hotplug();
	__blk_mq_unregister_dev(dev, q);
	blk_mq_enable_hotplug();
}

int blk_mq_register_dev(struct device *dev, struct request_queue *q)
{
	unsigned int cpu;
	int ret;

	blk_mq_disable_hotplug();

	kobject_init(&q->mq_kobj, &blk_mq_ktype);
	for_each_possible_cpu(cpu)
		kobject_init(&per_cpu_ptr(q->queue_ctx, cpu)->kobj, &blk_mq_ctx_ktype);

	ret = kobject_add(&q->mq_kobj, kobject_get(&dev->kobj), "%s", "mq");
	if (ret < 0) {
		kobject_put(&dev->kobj);
		goto out;
	}
	kobject_uevent(&q->mq_kobj, KOBJ_ADD);

	for (unsigned int i = 0; i < q->nr_hw_queues; i++) {
		ret = blk_mq_register_hctx(q->queue_hw_ctx[i]);
		if (ret)
			break;
	}
	if (ret) {
		__blk_mq_unregister_dev(dev, q);
		goto out;
	}
	q->mq_sysfs_init_done = true;
out:
	blk_mq_enable_hotplug();
	return ret;
}
EXPORT_SYMBOL_GPL(blk_mq_register_dev);

void blk_mq_sysfs_unregister(struct request_queue *q)
{
	if (!q->mq_sysfs_init_done)
		return;
	for (unsigned int i = 0; i < q->nr_hw_queues; i++)
		blk_mq_unregister_hctx(q->queue_hw_ctx[i]);
}

int blk_mq_sysfs_register(struct request_queue *q)
{
	int ret = 0;

	if (!q->mq_sysfs_init_done)
		return 0;
	for (unsigned int i = 0; i < q->nr_hw_queues; i++) {
		ret = blk_mq_register_hctx(q->queue_hw_ctx[i]);
		if (ret)
			break;
	}
	return ret;
}

KOVRA_END_DECLS
