/* Page cache, writeback and block-device I/O: the parts that are not built
 * yet.
 *
 * Block devices and their page cache: not built yet. No block device exists,
 * so none has pages cached. */
#include <kovra/kernel.h>
#include <kovra/fs.h>
#include <kovra/backing-dev.h>
#include <kovra/compaction.h>
#include <kovra/mutex.h>
#include <kovra/oom.h>
#include <kovra/swap.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>

KOVRA_BEGIN_DECLS

unsigned long nr_blockdev_pages(void)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

long congestion_wait(int sync, long timeout)
{
	return 0;
}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

void buffer_init(void) {}

void page_writeback_init(void) {}

void shmem_init(void) {}

struct file;

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

bool node_dirty_ok(struct pglist_data *pgdat)
{
	return true;
}

KOVRA_END_DECLS
