/* Virtual file system core: the parts that are not built yet.
 *
 * POSIX access-control lists: not built yet.  No file system stores one,
 * so every inode reads as having none and no ACL object ever exists.
 *
 * Namespace files: not built yet.  No /proc namespace file exists, so no
 * entry is one.
 *
 * The mount option text: not built yet.  No /proc/mounts shows it, so it
 * is not kept and shows as nothing. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/bug.h>
#include <kovra/ktime.h>
#include <kovra/start.h>
#include <kovra/cpumask.h>
#include <kovra/notifier.h>
#include <kovra/err.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/mount.h>
#include <kovra/stringhash.h>
#include <kovra/string.h>
#include <kovra/posix_acl.h>
#include <asm/setup_arch.h>
#include <kovra/file.h>

KOVRA_BEGIN_DECLS

KOVRA_END_DECLS

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

/* The old 16-bit device number: major in the high byte. */
unsigned long old_decode_dev(u16 val)
{
	return ((unsigned long)((val >> 8) & 255) << 20) | (val & 255);
}




bool is_mnt_ns_file(struct dentry *dentry)
{
	return false;
}

struct posix_acl *get_cached_acl_rcu(struct inode *inode, int type)
{
	return nullptr;
}

struct posix_acl *get_acl(struct inode *inode, int type)
{
	return nullptr;
}

void posix_acl_release(struct posix_acl *acl) {}

int posix_acl_permission(struct inode *inode, const struct posix_acl *acl, int mask)
{
	return -EACCES;
}

KOVRA_END_DECLS


KOVRA_BEGIN_DECLS

void save_mount_options(struct super_block *sb, char *options) {}

int generic_show_options(struct seq_file *m, struct dentry *root)
{
	return 0;
}

KOVRA_END_DECLS
