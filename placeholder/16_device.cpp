/* Device model core: the parts that are not built yet.
 *
 * The ISA DMA registry is not built yet.
 *
 * Module driver links: not built yet; no driver gets a "module" link.
 */
#include <kovra/cacheinfo.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/device.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/irqflags.h>
#include <kovra/ioport.h>
#include <kovra/list.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/spinlock.h>
#include <kovra/bug.h>
#include <kovra/memory.h>
#include <kovra/memory_hotplug.h>
#include <kovra/mmzone.h>
#include <kovra/start.h>
#include <asm/setup_arch.h>
#include <kovra/cpu.h>
#include "../drivers/base/base.h"

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

/* No cache-information layer exists yet: no CPU has records to fill. */
struct cpu_cacheinfo *get_cpu_cacheinfo(unsigned int cpu) { return nullptr; }

KOVRA_END_DECLS


