/* Block layer and I/O scheduling: the parts that are not built yet. */
#include <kovra/blkdev.h>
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

KOVRA_END_DECLS
