/* Security framework, capabilities, keys and audit: the parts that are not
 * built yet.
 *
 * The file-system hooks: not built yet.  No security module is loaded, so
 * every inode, entry and super block is allowed and carries no blob, and
 * mount options hold nothing for a module.
 *
 * Memory-mapping checks: not built yet.  Low addresses stay refused to
 * every task, as to one without the right to map them; mapped files raise
 * no objection, nor do changed access rights; the commitment charge asks the capability module, which
 * grants nothing yet; no mapping is audited. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>
#include <kovra/security.h>
#include <kovra/capability.h>
#include <kovra/mm.h>
#include <kovra/sched.h>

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

int security_inode_permission(struct inode *inode, int mask)
{
	return 0;
}

int security_inode_need_killpriv(struct dentry *dentry)
{
	return 0;
}

/* No device control group restricts any task yet. */
int __devcgroup_inode_permission(struct inode *inode, int mask)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

unsigned long mmap_min_addr = 65536;

int security_mmap_addr(unsigned long addr)
{
	return addr < mmap_min_addr ? -EPERM : 0;
}

int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags)
{
	return 0;
}

int security_file_mprotect(struct vm_area_struct *vma, unsigned long reqprot, unsigned long prot)
{
	return 0;
}

int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	return __vm_enough_memory(mm, pages, has_capability_noaudit(current, CAP_SYS_ADMIN));
}

void __audit_mmap_fd(int fd, int flags) {}

KOVRA_END_DECLS
