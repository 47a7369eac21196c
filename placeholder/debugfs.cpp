/* Debug file system: not built yet.  No file can be created, which callers
 * take as "no debugging file". */
#include <kovra/kernel.h>
#include <kovra/fs.h>

struct dentry;

KOVRA_BEGIN_DECLS

/* The architecture's directory ("x86"): none yet. */
struct dentry *arch_debugfs_dir;

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent,
				   void *data, const struct file_operations *fops)
{
	return nullptr;
}

KOVRA_END_DECLS
