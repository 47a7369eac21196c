/* Block layer and I/O scheduling: the parts that are not built yet.
 *
 * Block control groups: no bio is charged to one, nor to an I/O context
 * (nothing associates them).
 *
 * Throttling: every bio passes at once.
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
#include <kovra/elevator.h>
#include <kovra/sprintf.h>
#include <kovra/iocontext.h>
#include <kovra/partitions.h>
#include "../block/blk.h"

KOVRA_BEGIN_DECLS


/* Nothing charges a bio yet, so nothing is held to drop. */
void bio_disassociate_task(struct bio *bio)
{
	WARN_ON_ONCE(bio->bi_ioc || bio->bi_css);
}

bool blk_throtl_bio(struct request_queue *q, struct blkcg_gq *blkg, struct bio *bio)
{
	return false;
}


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
