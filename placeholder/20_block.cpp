/* Block layer and I/O scheduling: the parts that are not built yet.
 *
 * I/O-context records of schedulers: no scheduler built so far keeps
 * them, so none is ever looked up, made or dropped.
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

struct io_cq *ioc_lookup_icq(struct io_context *ioc, struct request_queue *q)
{
	return nullptr;
}

struct io_cq *ioc_create_icq(struct io_context *ioc, struct request_queue *q, gfp_t gfp_mask)
{
	return nullptr;
}

void ioc_clear_queue(struct request_queue *q) {}

KOVRA_END_DECLS
