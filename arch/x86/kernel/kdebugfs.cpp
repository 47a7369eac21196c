/* The architecture's debugfs directory "x86", where the x86 code places
 * its debug files. */
#include <kovra/debugfs.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/init.h>

KOVRA_BEGIN_DECLS

struct dentry *arch_debugfs_dir;
EXPORT_SYMBOL(arch_debugfs_dir);

static int __init arch_kdebugfs_init(void)
{
	arch_debugfs_dir = debugfs_create_dir("x86", nullptr);
	return arch_debugfs_dir ? 0 : -ENOMEM;
}
arch_initcall(arch_kdebugfs_init);

KOVRA_END_DECLS
