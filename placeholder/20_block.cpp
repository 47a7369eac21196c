/* Block layer and I/O scheduling: the parts that are not built yet.
 *
 * No block device exists, so none is read-only. */
#include <kovra/blkdev.h>
#include <kovra/fs.h>
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

void load_default_elevator_module(void) {}

struct file;

/* No block layer: nothing is ever plugged. */
void blk_schedule_flush_plug(struct task_struct *tsk) {}

int bdev_read_only(struct block_device *bdev)
{
	return 0;
}

KOVRA_END_DECLS
