/* Block devices and their page cache: not built yet.  No block device
 * exists, so none has pages cached. */
#include <kovra/kernel.h>
#include <kovra/fs.h>

KOVRA_BEGIN_DECLS

unsigned long nr_blockdev_pages(void)
{
	return 0;
}

KOVRA_END_DECLS
