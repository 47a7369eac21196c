/* The io controller's core: per-cgroup blkcg objects, block groups made
 * on demand per (cgroup, queue) with all their ancestors, the table of
 * I/O policies and their per-group and per-cgroup data, configuration
 * writes that start with a device number, and the bio submission check. */
#include <kovra/kernel.h>
#include <kovra/blk-cgroup.h>
#include <kovra/backing-dev.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/cgroup.h>
#include <kovra/delay.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/genhd.h>
#include <kovra/iocontext.h>
#include <kovra/kdev_t.h>
#include <kovra/module.h>
#include <kovra/mutex.h>
#include <kovra/rculist.h>
#include <kovra/sched.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/task_lock.h>
#include <kovra/ctype.h>
#include "blk.h"

KOVRA_BEGIN_DECLS

/* Serialises registration and unregistration, interface files included;
 * taken before blkcg_pol_mutex. */
static DEFINE_MUTEX(blkcg_pol_register_mutex);
/* Guards blkcg_policy[] and every cgroup's cpd[]. */
static DEFINE_MUTEX(blkcg_pol_mutex);

struct blkcg blkcg_root;
struct cgroup_subsys_state *const blkcg_root_css = &blkcg_root.css;

static struct blkcg_policy *blkcg_policy[BLKCG_MAX_POLS];
static LIST_HEAD(all_blkcgs);

bool blkcg_policy_enabled(struct request_queue *q, const struct blkcg_policy *pol)
{
	return pol && test_bit(pol->plid, q->blkcg_pols);
}

struct blkcg *task_blkcg(struct task_struct *tsk)
{
	return css_to_blkcg(task_css(tsk, io_cgrp_id));
}

struct blkcg *bio_blkcg(struct bio *bio)
{
	if (bio && bio->bi_css)
		return css_to_blkcg(bio->bi_css);
	return task_blkcg(current);
}

static void blkg_free(struct blkcg_gq *blkg)
{
	if (!blkg)
		return;
	for (int i = 0; i < BLKCG_MAX_POLS; i++)
		if (blkg->pd[i])
			blkcg_policy[i]->pd_free_fn(blkg->pd[i]);
	if (blkg->blkcg != &blkcg_root)
		blk_exit_rl(&blkg->rl);
	blkg_rwstat_exit(&blkg->stat_ios);
	blkg_rwstat_exit(&blkg->stat_bytes);
	kfree(blkg);
}

static struct blkcg_gq *blkg_alloc(struct blkcg *blkcg, struct request_queue *q, gfp_t gfp)
{
	struct blkcg_gq *blkg;

	blkg = (struct blkcg_gq *)kzalloc_node(sizeof(*blkg), gfp, q->node);
	if (!blkg)
		return nullptr;
	if (blkg_rwstat_init(&blkg->stat_bytes, gfp)) {
		kfree(blkg);
		return nullptr;
	}
	if (blkg_rwstat_init(&blkg->stat_ios, gfp)) {
		blkg_rwstat_exit(&blkg->stat_bytes);
		kfree(blkg);
		return nullptr;
	}

	blkg->q = q;
	INIT_LIST_HEAD(&blkg->q_node);
	blkg->blkcg = blkcg;
	blkg->refcnt.set(1);

	if (blkcg != &blkcg_root) {
		if (blk_init_rl(&blkg->rl, q, gfp))
			goto err_free;
		blkg->rl.blkg = blkg;
	}

	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];
		struct blkg_policy_data *pd;

		if (!blkcg_policy_enabled(q, pol))
			continue;
		pd = pol->pd_alloc_fn(gfp, q->node);
		if (!pd)
			goto err_free;
		blkg->pd[i] = pd;
		pd->blkg = blkg;
		pd->plid = i;
	}
	return blkg;

err_free:
	blkg_free(blkg);
	return nullptr;
}

struct blkcg_gq *blkg_lookup_slowpath(struct blkcg *blkcg, struct request_queue *q,
				      bool update_hint)
{
	struct blkcg_gq *blkg;

	blkg = (struct blkcg_gq *)radix_tree_lookup(&blkcg->blkg_tree, (unsigned long)q->id);
	if (blkg && blkg->q == q) {
		/* Only under the queue lock. */
		if (update_hint)
			rcu_assign_pointer(blkcg->blkg_hint, blkg);
		return blkg;
	}
	return nullptr;
}
EXPORT_SYMBOL_GPL(blkg_lookup_slowpath);

/* Queue lock held, RCU read side entered; consumes new_blkg. */
static struct blkcg_gq *blkg_create(struct blkcg *blkcg, struct request_queue *q,
				    struct blkcg_gq *new_blkg)
{
	struct blkcg_gq *blkg;
	struct bdi_writeback_congested *wb_congested;
	int ret;

	if (blkcg != &blkcg_root && !css_tryget_online(&blkcg->css)) {
		ret = -ENODEV;
		goto err_free_blkg;
	}

	wb_congested = wb_congested_get_create(&q->backing_dev_info, blkcg->css.id, GFP_NOWAIT);
	if (!wb_congested) {
		ret = -ENOMEM;
		goto err_put_css;
	}

	if (!new_blkg) {
		new_blkg = blkg_alloc(blkcg, q, GFP_NOWAIT);
		if (unlikely(!new_blkg)) {
			ret = -ENOMEM;
			goto err_put_congested;
		}
	}
	blkg = new_blkg;
	blkg->wb_congested = wb_congested;

	if (blkcg_parent(blkcg)) {
		blkg->parent = __blkg_lookup(blkcg_parent(blkcg), q, false);
		if (WARN_ON_ONCE(!blkg->parent)) {
			ret = -ENODEV;
			goto err_put_congested;
		}
		blkg_get(blkg->parent);
	}

	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];

		if (blkg->pd[i] && pol->pd_init_fn)
			pol->pd_init_fn(blkg->pd[i]);
	}

	spin_lock(&blkcg->lock);
	ret = radix_tree_insert(&blkcg->blkg_tree, (unsigned long)q->id, blkg);
	if (likely(!ret)) {
		hlist_add_head_rcu(&blkg->blkcg_node, &blkcg->blkg_list);
		list_add(&blkg->q_node, &q->blkg_list);

		for (int i = 0; i < BLKCG_MAX_POLS; i++) {
			struct blkcg_policy *pol = blkcg_policy[i];

			if (blkg->pd[i] && pol->pd_online_fn)
				pol->pd_online_fn(blkg->pd[i]);
		}
	}
	blkg->online = true;
	spin_unlock(&blkcg->lock);

	if (likely(!ret))
		return blkg;

	/* The release after a grace period undoes the rest. */
	blkg_put(blkg);
	return (struct blkcg_gq *)ERR_PTR(ret);

err_put_congested:
	wb_congested_put(wb_congested);
err_put_css:
	if (blkcg != &blkcg_root)
		css_put(&blkcg->css);
err_free_blkg:
	if (new_blkg && new_blkg->parent)
		blkg_put(new_blkg->parent);
	if (new_blkg)
		new_blkg->parent = nullptr;
	blkg_free(new_blkg);
	return (struct blkcg_gq *)ERR_PTR(ret);
}

struct blkcg_gq *blkg_lookup_create(struct blkcg *blkcg, struct request_queue *q)
{
	struct blkcg_gq *blkg;


	/* Policies are being switched: nobody may see half their data. */
	if (unlikely(blk_queue_bypass(q)))
		return (struct blkcg_gq *)ERR_PTR(blk_queue_dying(q) ? -ENODEV : -EBUSY);

	blkg = __blkg_lookup(blkcg, q, true);
	if (blkg)
		return blkg;

	/* Make the missing ancestors top-down, then blkcg's own. */
	while (true) {
		struct blkcg *pos = blkcg;
		struct blkcg *parent = blkcg_parent(blkcg);

		while (parent && !__blkg_lookup(parent, q, false)) {
			pos = parent;
			parent = blkcg_parent(parent);
		}

		blkg = blkg_create(pos, q, nullptr);
		if (pos == blkcg || IS_ERR(blkg))
			return blkg;
	}
}

static void blkg_destroy(struct blkcg_gq *blkg)
{
	struct blkcg *blkcg = blkg->blkcg;
	struct blkcg_gq *parent = blkg->parent;


	WARN_ON_ONCE(list_empty(&blkg->q_node));
	WARN_ON_ONCE(hlist_unhashed(&blkg->blkcg_node));

	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];

		if (blkg->pd[i] && pol->pd_offline_fn)
			pol->pd_offline_fn(blkg->pd[i]);
	}

	/* The ancestors keep what this one counted. */
	if (parent) {
		blkg_rwstat_add_aux(&parent->stat_bytes, &blkg->stat_bytes);
		blkg_rwstat_add_aux(&parent->stat_ios, &blkg->stat_ios);
	}

	blkg->online = false;

	radix_tree_delete(&blkcg->blkg_tree, (unsigned long)blkg->q->id);
	list_del_init(&blkg->q_node);
	hlist_del_init_rcu(&blkg->blkcg_node);

	/* Lookups use the hint without the cgroup's lock. */
	if (rcu_access_pointer(blkcg->blkg_hint) == blkg)
		rcu_assign_pointer(blkcg->blkg_hint, nullptr);

	blkg_put(blkg);
}

static void blkg_destroy_all(struct request_queue *q)
{
	struct blkcg_gq *blkg, *n;


	list_for_each_entry_safe(blkg, n, &q->blkg_list, q_node) {
		struct blkcg *blkcg = blkg->blkcg;

		spin_lock(&blkcg->lock);
		blkg_destroy(blkg);
		spin_unlock(&blkcg->lock);
	}

	q->root_blkg = nullptr;
	q->root_rl.blkg = nullptr;
}

void __blkg_release_rcu(struct rcu_head *rcu_head)
{
	struct blkcg_gq *blkg = container_of(rcu_head, struct blkcg_gq, rcu_head);

	if (blkg->blkcg != &blkcg_root)
		css_put(&blkg->blkcg->css);
	if (blkg->parent)
		blkg_put(blkg->parent);
	if (blkg->wb_congested)
		wb_congested_put(blkg->wb_congested);
	blkg_free(blkg);
}
EXPORT_SYMBOL_GPL(__blkg_release_rcu);

struct request_list *__blk_queue_next_rl(struct request_list *rl, struct request_queue *q)
{
	struct list_head *ent;
	struct blkcg_gq *blkg;

	if (rl == &q->root_rl) {
		ent = &q->blkg_list;
		if (list_empty(ent))
			return nullptr;
	} else {
		blkg = container_of(rl, struct blkcg_gq, rl);
		ent = &blkg->q_node;
	}

	/* The root group has no list of its own: skip it. */
	ent = ent->next;
	if (ent == &q->root_blkg->q_node)
		ent = ent->next;
	if (ent == &q->blkg_list)
		return nullptr;

	blkg = container_of(ent, struct blkcg_gq, q_node);
	return &blkg->rl;
}

const char *blkg_dev_name(struct blkcg_gq *blkg)
{
	struct device *dev = blkg->q->backing_dev_info.dev;

	if (dev)
		return dev_name(dev);
	return nullptr;
}

/* Queue lifetime. */

int blkcg_init_queue(struct request_queue *q)
{
	struct blkcg_gq *new_blkg, *blkg;
	bool preloaded;
	int ret;

	new_blkg = blkg_alloc(&blkcg_root, q, GFP_KERNEL);
	if (!new_blkg)
		return -ENOMEM;

	preloaded = !radix_tree_preload(GFP_KERNEL);

	/* Still bypassing, so the lookup's checks are skipped. */
	rcu_read_lock();
	spin_lock_irq(q->queue_lock);
	blkg = blkg_create(&blkcg_root, q, new_blkg);
	spin_unlock_irq(q->queue_lock);
	rcu_read_unlock();

	if (preloaded)
		radix_tree_preload_end();

	if (IS_ERR(blkg))
		return (int)PTR_ERR(blkg);

	q->root_blkg = blkg;
	q->root_rl.blkg = blkg;

	ret = blk_throtl_init(q);
	if (ret) {
		spin_lock_irq(q->queue_lock);
		blkg_destroy_all(q);
		spin_unlock_irq(q->queue_lock);
	}
	return ret;
}

void blkcg_drain_queue(struct request_queue *q) __must_hold(q->queue_lock)
{

	/* A queue whose set-up failed may have no groups. */
	if (!q->root_blkg)
		return;
	blk_throtl_drain(q);
}

void blkcg_exit_queue(struct request_queue *q)
{
	spin_lock_irq(q->queue_lock);
	blkg_destroy_all(q);
	spin_unlock_irq(q->queue_lock);

	if (q->td)
		blk_throtl_exit(q);
}

/* Policies. */

int blkcg_activate_policy(struct request_queue *q, const struct blkcg_policy *pol)
{
	struct blkg_policy_data *pd_prealloc = nullptr;
	struct blkcg_gq *blkg;
	int ret;

	if (blkcg_policy_enabled(q, pol))
		return 0;

	blk_queue_bypass_start(q);
pd_prealloc:
	if (!pd_prealloc) {
		pd_prealloc = pol->pd_alloc_fn(GFP_KERNEL, q->node);
		if (!pd_prealloc) {
			ret = -ENOMEM;
			goto out_bypass_end;
		}
	}

	spin_lock_irq(q->queue_lock);

	list_for_each_entry(blkg, &q->blkg_list, q_node) {
		struct blkg_policy_data *pd;

		if (blkg->pd[pol->plid])
			continue;

		pd = pol->pd_alloc_fn(GFP_NOWAIT, q->node);
		if (!pd) {
			pd = pd_prealloc;
			pd_prealloc = nullptr;
		}
		if (!pd) {
			spin_unlock_irq(q->queue_lock);
			goto pd_prealloc;
		}

		blkg->pd[pol->plid] = pd;
		pd->blkg = blkg;
		pd->plid = pol->plid;
		if (pol->pd_init_fn)
			pol->pd_init_fn(pd);
	}

	__set_bit(pol->plid, q->blkcg_pols);
	ret = 0;

	spin_unlock_irq(q->queue_lock);
out_bypass_end:
	blk_queue_bypass_end(q);
	if (pd_prealloc)
		pol->pd_free_fn(pd_prealloc);
	return ret;
}
EXPORT_SYMBOL_GPL(blkcg_activate_policy);

void blkcg_deactivate_policy(struct request_queue *q, const struct blkcg_policy *pol)
{
	struct blkcg_gq *blkg;

	if (!blkcg_policy_enabled(q, pol))
		return;

	blk_queue_bypass_start(q);
	spin_lock_irq(q->queue_lock);

	__clear_bit(pol->plid, q->blkcg_pols);

	list_for_each_entry(blkg, &q->blkg_list, q_node) {
		spin_lock(&blkg->blkcg->lock);
		if (blkg->pd[pol->plid]) {
			if (pol->pd_offline_fn)
				pol->pd_offline_fn(blkg->pd[pol->plid]);
			pol->pd_free_fn(blkg->pd[pol->plid]);
			blkg->pd[pol->plid] = nullptr;
		}
		spin_unlock(&blkg->blkcg->lock);
	}

	spin_unlock_irq(q->queue_lock);
	blk_queue_bypass_end(q);
}
EXPORT_SYMBOL_GPL(blkcg_deactivate_policy);

/* Frees the policy's data of every cgroup and empties its slot; called
 * under blkcg_pol_mutex. */
static void blkcg_policy_drop(struct blkcg_policy *pol)
{
	struct blkcg *blkcg;

	if (pol->cpd_free_fn) {
		list_for_each_entry(blkcg, &all_blkcgs, all_blkcgs_node) {
			if (blkcg->cpd[pol->plid]) {
				pol->cpd_free_fn(blkcg->cpd[pol->plid]);
				blkcg->cpd[pol->plid] = nullptr;
			}
		}
	}
	blkcg_policy[pol->plid] = nullptr;
}

int blkcg_policy_register(struct blkcg_policy *pol)
{
	struct blkcg *blkcg;
	int i, ret;

	mutex_lock(&blkcg_pol_register_mutex);
	mutex_lock(&blkcg_pol_mutex);

	ret = -ENOSPC;
	for (i = 0; i < BLKCG_MAX_POLS; i++)
		if (!blkcg_policy[i])
			break;
	if (i >= BLKCG_MAX_POLS)
		goto err_unlock;

	pol->plid = i;
	blkcg_policy[pol->plid] = pol;

	if (pol->cpd_alloc_fn) {
		list_for_each_entry(blkcg, &all_blkcgs, all_blkcgs_node) {
			struct blkcg_policy_data *cpd;

			cpd = pol->cpd_alloc_fn(GFP_KERNEL);
			if (!cpd)
				goto err_free_cpds;

			blkcg->cpd[pol->plid] = cpd;
			cpd->blkcg = blkcg;
			cpd->plid = pol->plid;
			if (pol->cpd_init_fn)
				pol->cpd_init_fn(cpd);
		}
	}

	mutex_unlock(&blkcg_pol_mutex);

	if (pol->dfl_cftypes)
		WARN_ON(cgroup_add_dfl_cftypes(&io_cgrp_subsys, pol->dfl_cftypes));
	if (pol->legacy_cftypes)
		WARN_ON(cgroup_add_legacy_cftypes(&io_cgrp_subsys, pol->legacy_cftypes));
	mutex_unlock(&blkcg_pol_register_mutex);
	return 0;

err_free_cpds:
	blkcg_policy_drop(pol);
err_unlock:
	mutex_unlock(&blkcg_pol_mutex);
	mutex_unlock(&blkcg_pol_register_mutex);
	return ret;
}
EXPORT_SYMBOL_GPL(blkcg_policy_register);

void blkcg_policy_unregister(struct blkcg_policy *pol)
{
	mutex_lock(&blkcg_pol_register_mutex);

	if (WARN_ON(blkcg_policy[pol->plid] != pol))
		goto out_unlock;

	if (pol->dfl_cftypes)
		cgroup_rm_cftypes(pol->dfl_cftypes);
	if (pol->legacy_cftypes)
		cgroup_rm_cftypes(pol->legacy_cftypes);

	mutex_lock(&blkcg_pol_mutex);
	blkcg_policy_drop(pol);
	mutex_unlock(&blkcg_pol_mutex);
out_unlock:
	mutex_unlock(&blkcg_pol_register_mutex);
}
EXPORT_SYMBOL_GPL(blkcg_policy_unregister);

/* Configuration writes. */

static void blkg_conf_put_disk(struct gendisk *disk)
{
	struct module *owner = disk->fops->owner;

	put_disk(disk);
	module_put(owner);
}

/* Returns 0 with the queue lock and the RCU read side held, for
 * blkg_conf_finish to drop: a hand-over the analysis cannot follow. */
int blkg_conf_prep(struct blkcg *blkcg, const struct blkcg_policy *pol, char *input,
		   struct blkg_conf_ctx *ctx) __no_thread_safety_analysis
{
	struct gendisk *disk;
	struct blkcg_gq *blkg;
	unsigned int major, minor;
	int key_len, part, ret;
	char *body;

	if (sscanf(input, "%u:%u%n", &major, &minor, &key_len) != 2)
		return -EINVAL;

	body = input + key_len;
	if (!isspace(*body))
		return -EINVAL;
	body = skip_spaces(body);

	if (major > (UINT_MAX >> MINORBITS) || minor > MINORMASK)
		return -ENODEV;
	disk = get_gendisk(MKDEV(major, minor), &part);
	if (!disk)
		return -ENODEV;
	if (part) {
		blkg_conf_put_disk(disk);
		return -ENODEV;
	}

	rcu_read_lock();
	spin_lock_irq(disk->queue->queue_lock);

	if (blkcg_policy_enabled(disk->queue, pol))
		blkg = blkg_lookup_create(blkcg, disk->queue);
	else
		blkg = (struct blkcg_gq *)ERR_PTR(-EOPNOTSUPP);

	if (IS_ERR(blkg)) {
		ret = (int)PTR_ERR(blkg);
		spin_unlock_irq(disk->queue->queue_lock);
		rcu_read_unlock();
		blkg_conf_put_disk(disk);
		/* The queue is switching policies or schedulers: try the
		 * whole write again a little later. */
		if (ret == -EBUSY) {
			msleep(10);
			ret = -ERESTARTNOINTR;
		}
		return ret;
	}

	ctx->disk = disk;
	ctx->blkg = blkg;
	ctx->body = body;
	return 0;
}
EXPORT_SYMBOL_GPL(blkg_conf_prep);

void blkg_conf_finish(struct blkg_conf_ctx *ctx) __no_thread_safety_analysis
{
	spin_unlock_irq(ctx->disk->queue->queue_lock);
	rcu_read_unlock();
	blkg_conf_put_disk(ctx->disk);
}
EXPORT_SYMBOL_GPL(blkg_conf_finish);

/* The submission check. */

bool blkcg_bio_issue_check(struct request_queue *q, struct bio *bio)
{
	struct blkcg *blkcg;
	struct blkcg_gq *blkg;
	bool throtl;

	rcu_read_lock();
	blkcg = bio_blkcg(bio);

	blkg = blkcg ? blkg_lookup(blkcg, q) : nullptr;
	if (unlikely(!blkg && blkcg)) {
		spin_lock_irq(q->queue_lock);
		blkg = blkg_lookup_create(blkcg, q);
		if (IS_ERR(blkg))
			blkg = nullptr;
		spin_unlock_irq(q->queue_lock);
	}

	throtl = blk_throtl_bio(q, blkg, bio);

	if (!throtl) {
		blkg = blkg ?: q->root_blkg;
		if (blkg) {
			blkg_rwstat_add(&blkg->stat_bytes, bio_op(bio), bio->bi_opf,
					bio->bi_iter.bi_size);
			blkg_rwstat_add(&blkg->stat_ios, bio_op(bio), bio->bi_opf, 1);
		}
	}

	rcu_read_unlock();
	return !throtl;
}

/* Bio association. */

int bio_associate_blkcg(struct bio *bio, struct cgroup_subsys_state *blkcg_css)
{
	if (unlikely(bio->bi_css))
		return -EBUSY;
	css_get(blkcg_css);
	bio->bi_css = blkcg_css;
	return 0;
}
EXPORT_SYMBOL_GPL(bio_associate_blkcg);

int bio_associate_current(struct bio *bio)
{
	struct io_context *ioc;
	struct cgroup_subsys_state *css;

	if (bio->bi_css)
		return -EBUSY;

	ioc = current->io_context;
	if (!ioc)
		return -ENOENT;

	ioc->refcount.inc();
	ioc->active_ref.inc();
	bio->bi_ioc = ioc;

	rcu_read_lock();
	css = task_css(current, io_cgrp_id);
	css_get(css);
	rcu_read_unlock();
	bio->bi_css = css;
	return 0;
}
EXPORT_SYMBOL_GPL(bio_associate_current);

void bio_disassociate_task(struct bio *bio)
{
	/* The association took an active reference: give that back, not
	 * only the plain one, or the context looks busy for ever. */
	if (bio->bi_ioc) {
		put_io_context_active(bio->bi_ioc);
		bio->bi_ioc = nullptr;
	}
	if (bio->bi_css) {
		css_put(bio->bi_css);
		bio->bi_css = nullptr;
	}
}

void bio_clone_blkcg_association(struct bio *dst, struct bio *src)
{
	if (src->bi_css)
		WARN_ON(bio_associate_blkcg(dst, src->bi_css));
}
EXPORT_SYMBOL_GPL(bio_clone_blkcg_association);

/* Controller callbacks. */

static struct cgroup_subsys_state *blkcg_css_alloc(struct cgroup_subsys_state *parent_css)
{
	struct blkcg *blkcg;
	struct cgroup_subsys_state *ret;
	int i;

	mutex_lock(&blkcg_pol_mutex);

	if (!parent_css) {
		blkcg = &blkcg_root;
	} else {
		blkcg = (struct blkcg *)kzalloc(sizeof(*blkcg), GFP_KERNEL);
		if (!blkcg) {
			ret = (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
			goto unlock;
		}
	}

	for (i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];
		struct blkcg_policy_data *cpd;

		if (!pol || !pol->cpd_alloc_fn)
			continue;
		cpd = pol->cpd_alloc_fn(GFP_KERNEL);
		if (!cpd) {
			ret = (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
			goto free_pd_blkcg;
		}
		blkcg->cpd[i] = cpd;
		cpd->blkcg = blkcg;
		cpd->plid = i;
		if (pol->cpd_init_fn)
			pol->cpd_init_fn(cpd);
	}

	spin_lock_init(&blkcg->lock);
	INIT_RADIX_TREE(&blkcg->blkg_tree, GFP_NOWAIT);
	INIT_HLIST_HEAD(&blkcg->blkg_list);
	INIT_LIST_HEAD(&blkcg->cgwb_list);
	list_add_tail(&blkcg->all_blkcgs_node, &all_blkcgs);

	mutex_unlock(&blkcg_pol_mutex);
	return &blkcg->css;

free_pd_blkcg:
	for (i--; i >= 0; i--) {
		if (blkcg->cpd[i]) {
			blkcg_policy[i]->cpd_free_fn(blkcg->cpd[i]);
			blkcg->cpd[i] = nullptr;
		}
	}
	if (blkcg != &blkcg_root)
		kfree(blkcg);
unlock:
	mutex_unlock(&blkcg_pol_mutex);
	return ret;
}

static void blkcg_css_offline(struct cgroup_subsys_state *css)
{
	struct blkcg *blkcg = css_to_blkcg(css);

	spin_lock_irq(&blkcg->lock);

	while (!hlist_empty(&blkcg->blkg_list)) {
		struct blkcg_gq *blkg = hlist_entry(blkcg->blkg_list.first, struct blkcg_gq, blkcg_node);
		struct request_queue *q = blkg->q;

		/* The usual order takes the queue lock first: back off. */
		if (spin_trylock(q->queue_lock)) {
			blkg_destroy(blkg);
			spin_unlock(q->queue_lock);
		} else {
			spin_unlock_irq(&blkcg->lock);
			cpu_relax();
			spin_lock_irq(&blkcg->lock);
		}
	}

	spin_unlock_irq(&blkcg->lock);

	wb_blkcg_offline(blkcg);
}

static void blkcg_css_free(struct cgroup_subsys_state *css)
{
	struct blkcg *blkcg = css_to_blkcg(css);

	mutex_lock(&blkcg_pol_mutex);
	list_del(&blkcg->all_blkcgs_node);
	for (int i = 0; i < BLKCG_MAX_POLS; i++)
		if (blkcg->cpd[i])
			blkcg_policy[i]->cpd_free_fn(blkcg->cpd[i]);
	mutex_unlock(&blkcg_pol_mutex);

	if (blkcg != &blkcg_root)
		kfree(blkcg);
}

/* A task sharing its I/O context would take the others' I/O along. */
static int blkcg_can_attach(struct cgroup_taskset *tset)
{
	struct task_struct *task;
	struct cgroup_subsys_state *dst_css;
	int ret = 0;

	for (task = cgroup_taskset_first(tset, &dst_css); task;
	     task = cgroup_taskset_next(tset, &dst_css)) {
		task_lock(task);
		if (task->io_context && task->io_context->nr_tasks.read() > 1)
			ret = -EINVAL;
		task_unlock(task);
		if (ret)
			break;
	}
	return ret;
}

static void blkcg_bind(struct cgroup_subsys_state *root_css)
{
	mutex_lock(&blkcg_pol_mutex);
	for (int i = 0; i < BLKCG_MAX_POLS; i++) {
		struct blkcg_policy *pol = blkcg_policy[i];
		struct blkcg *blkcg;

		if (!pol || !pol->cpd_bind_fn)
			continue;
		list_for_each_entry(blkcg, &all_blkcgs, all_blkcgs_node)
			if (blkcg->cpd[pol->plid])
				pol->cpd_bind_fn(blkcg->cpd[pol->plid]);
	}
	mutex_unlock(&blkcg_pol_mutex);
}

/* Does not synchronise with concurrent updates: a bio counted meanwhile
 * may survive the reset in part. */
static int blkcg_reset_stats(struct cgroup_subsys_state *css, struct cftype *cftype, u64 val)
{
	struct blkcg *blkcg = css_to_blkcg(css);
	struct blkcg_gq *blkg;

	mutex_lock(&blkcg_pol_mutex);
	spin_lock_irq(&blkcg->lock);
	hlist_for_each_entry(blkg, &blkcg->blkg_list, blkcg_node) {
		blkg_rwstat_reset(&blkg->stat_bytes);
		blkg_rwstat_reset(&blkg->stat_ios);
		for (int i = 0; i < BLKCG_MAX_POLS; i++) {
			const struct blkcg_policy *pol = blkcg_policy[i];

			if (blkg->pd[i] && pol && pol->pd_reset_stats_fn)
				pol->pd_reset_stats_fn(blkg->pd[i]);
		}
	}
	spin_unlock_irq(&blkcg->lock);
	mutex_unlock(&blkcg_pol_mutex);
	return 0;
}

static struct cftype blkcg_files[] = {
	{
		.name = "stat",
		.flags = CFTYPE_NOT_ON_ROOT,
		.seq_show = blkcg_print_stat,
	},
	{}
};

static struct cftype blkcg_legacy_files[] = {
	{
		.name = "reset_stats",
		.write_u64 = blkcg_reset_stats,
	},
	{}
};

struct cgroup_subsys io_cgrp_subsys = {
	.css_alloc = blkcg_css_alloc,
	.css_offline = blkcg_css_offline,
	.css_free = blkcg_css_free,
	.can_attach = blkcg_can_attach,
	.bind = blkcg_bind,
	.legacy_name = "blkio",
	.dfl_cftypes = blkcg_files,
	.legacy_cftypes = blkcg_legacy_files,
	/* Writeback of a cgroup's dirty pages needs its memory cgroup. */
	.depends_on = 1 << memory_cgrp_id,
};

KOVRA_END_DECLS
