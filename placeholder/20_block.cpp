/* Block layer and I/O scheduling: the parts that are not built yet.
 *
 * Only bio-based queues exist, so nothing is plugged, no elevator module
 * is loaded and no request is ever issued.
 *
 * Integrity payloads: no device has an integrity profile, so no payload
 * or pool is ever made.
 *
 * I/O contexts and block control groups: no bio is charged to either
 * (nothing associates them), and no task gets an I/O context.
 *
 * Throttling: every bio passes at once.
 *
 * Bouncing: every device reaches all memory.
 *
 * Queue sysfs: a registered disk's queue gets no "queue" directory; its
 * registration only switches the queue into service.
 *
 * Disk events: no disk reports media changes.
 *
 * Flushing a device's write cache: no issuing of requests exists.
 */
#include <kovra/kernel.h>
#include <kovra/bio.h>
#include <kovra/blkdev.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/fs.h>
#include <kovra/genhd.h>
#include <kovra/sched.h>
#include <kovra/start.h>

KOVRA_BEGIN_DECLS

void load_default_elevator_module(void) {}

/* No block layer: nothing is ever plugged. */
void blk_schedule_flush_plug(struct task_struct *tsk) {}

/* No request can be issued, so a plug collects nothing and has nothing to
 * dispatch; it is still the task's active plug in between. */
void blk_start_plug(struct blk_plug *plug)
{
	INIT_LIST_HEAD(&plug->list);
	INIT_LIST_HEAD(&plug->mq_list);
	INIT_LIST_HEAD(&plug->cb_list);
	if (!current->plug)
		current->plug = plug;
}

void blk_finish_plug(struct blk_plug *plug)
{
	if (current->plug == plug)
		current->plug = nullptr;
}

int blkdev_issue_flush(struct block_device *bdev, gfp_t gfp_mask, u64 *error_sector)
{
	return 0;
}

void bio_integrity_init(void) {}

int bioset_integrity_create(struct bio_set *bs, int pool_size)
{
	return 0;
}

void bioset_integrity_free(struct bio_set *bs) {}

void bio_integrity_free(struct bio *bio)
{
	WARN_ON_ONCE(1);
}

/* Nothing charges a bio yet, so nothing is held to drop. */
void bio_disassociate_task(struct bio *bio)
{
	WARN_ON_ONCE(bio->bi_ioc || bio->bi_css);
}

int create_task_io_context(struct task_struct *task, gfp_t gfp_flags, int node)
{
	return -ENOMEM;
}

bool blk_throtl_bio(struct request_queue *q, struct blkcg_gq *blkg, struct bio *bio)
{
	return false;
}

void init_emergency_isa_pool(void) {}

int blk_register_queue(struct gendisk *disk)
{
	struct request_queue *q = disk->queue;

	if (WARN_ON(!q))
		return -ENXIO;
	/* In service: usage references get cheap, the initial bypass ends. */
	queue_flag_set_unlocked(QF_INIT_DONE, q);
	percpu_ref_switch_to_percpu(&q->q_usage_counter);
	blk_queue_bypass_end(q);
	return 0;
}

void blk_unregister_queue(struct gendisk *disk) {}

void disk_alloc_events(struct gendisk *disk) {}
void disk_add_events(struct gendisk *disk) {}
void disk_del_events(struct gendisk *disk) {}
void disk_release_events(struct gendisk *disk) {}

KOVRA_END_DECLS

#include <kovra/cgroup.h>
#include <kovra/cgroup-defs.h>
#include <kovra/slab.h>
#include <kovra/err.h>

/* The io controller: not built yet.  Its descriptor only makes and frees
 * empty per-group records. */
KOVRA_BEGIN_DECLS

static struct cgroup_subsys_state *io_css_alloc(struct cgroup_subsys_state *parent)
{
	void *css = kzalloc(sizeof(struct cgroup_subsys_state), GFP_KERNEL);

	return css ? (struct cgroup_subsys_state *)css : (struct cgroup_subsys_state *)ERR_PTR(-ENOMEM);
}

static void io_css_free(struct cgroup_subsys_state *css)
{
	kfree(css);
}

/* It has files on the default hierarchy, none of them built yet. */
static struct cftype io_files[] = {
	{},
};

struct cgroup_subsys io_cgrp_subsys = {
	.css_alloc = io_css_alloc,
	.css_free = io_css_free,
	.dfl_cftypes = io_files,
	.legacy_cftypes = io_files,
	.depends_on = 1 << memory_cgrp_id,
};

KOVRA_END_DECLS
