/* Virtual file system core: the parts that are not built yet. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/err.h>
#include <kovra/dcache.h>
#include <asm/setup_arch.h>

KOVRA_BEGIN_DECLS

struct filename *getname_kernel(const char *name) { return nullptr; }

/* No file system is mounted: no path has a name. */
char *d_path(const struct path *path, char *buf, int buflen)
{
	return (char *)ERR_PTR(-ENOENT);
}

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

void vfs_caches_init_early(void) {}

void vfs_caches_init(void) {}

void flush_delayed_fput(void) {}

struct file;

/* The old 16-bit device number: major in the high byte. */
unsigned long old_decode_dev(u16 val)
{
	return ((unsigned long)((val >> 8) & 255) << 20) | (val & 255);
}

KOVRA_END_DECLS
