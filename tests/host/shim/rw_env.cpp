/* Host stand-ins for the read/write check and seek tests: see rw_env.h. */
#include <rw_env.h>
#include <kovra/fs.h>
#include <kovra/security.h>
#include <kovra/rwsem.h>
#include <asm/uaccess.h>
#include <asm/processor.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

rw_host_state rw_host;
static struct thread_struct host_thread;

void rw_host_reset()
{
	rw_host = rw_host_state{};
}

struct inode *rw_host_inode()
{
	struct inode *inode = (struct inode *)::calloc(1, sizeof(struct inode));

	init_rwsem(&inode->i_rwsem);
	spin_lock_init(&inode->i_lock);
	return inode;
}

void rw_host_inode_free(struct inode *inode)
{
	::free(inode);
}

struct task_struct *get_current(void) { return (struct task_struct *)0x2000; }

/* User addresses end where a 47-bit address space does. */
struct thread_struct *task_thread(struct task_struct *tsk)
{
	host_thread.addr_limit.seg = 0x7ffffffff000UL;
	return &host_thread;
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	::memcpy(to, from, n);
	return 0;
}

int security_file_permission(struct file *file, int mask)
{
	rw_host.permission_calls++;
	rw_host.permission_mask = mask;
	return rw_host.permission_result;
}

int locks_mandatory_area(struct inode *inode, struct file *filp, loff_t start, loff_t end,
			 unsigned char type)
{
	rw_host.mandatory_start = start;
	rw_host.mandatory_end = end;
	rw_host.mandatory_type = type;
	return rw_host.mandatory_result;
}

} // namespace kovra
