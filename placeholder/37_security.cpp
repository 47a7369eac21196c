/* Security framework, capabilities, keys and audit: the parts that are not
 * built yet.
 *
 * The file-system hooks: not built yet.  No security module is loaded, so
 * every inode, entry and super block is allowed and carries no blob, and
 * mount options hold nothing for a module. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/security.h>
#include <kovra/capability.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

void key_init(void) {}

int security_init(void) { return 0; }

void integrity_load_keys(void) {}

void set_securelevel(int level) {}

/* The level is never raised yet. */
int get_securelevel(void) { return 0; }

/* Setting the time needs CAP_SYS_TIME, which nobody holds yet. */
int security_settime64(const struct timespec *ts, const struct timezone *tz)
{
	return capable(CAP_SYS_TIME) ? 0 : -EPERM;
}

void security_d_instantiate(struct dentry *dentry, struct inode *inode) {}

int security_inode_alloc(struct inode *inode) { return 0; }

void security_inode_free(struct inode *inode) {}

int security_sb_alloc(struct super_block *sb) { return 0; }

void security_sb_free(struct super_block *sb) {}

int security_sb_copy_data(char *orig, char *copy) { return 0; }

int security_sb_kern_mount(struct super_block *sb, int flags, void *data) { return 0; }

KOVRA_END_DECLS
