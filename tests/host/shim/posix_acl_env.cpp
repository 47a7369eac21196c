/* Host stand-ins for the ACL tests: one task whose file-system ids,
 * groups, umask and capabilities the test sets, an identity user
 * namespace, and freeing without a grace period. */
#include <stdlib.h>
#include "posix_acl_env.h"
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/rcupdate.h>
#include <kovra/sched.h>
#include <kovra/user_namespace.h>

struct acl_task acl_task;

namespace kovra {

struct user_namespace init_user_ns;

static struct cred host_cred;

const struct cred *current_cred(void)
{
	host_cred.fsuid = kuid_t{ acl_task.fsuid };
	host_cred.user_ns = &init_user_ns;
	return &host_cred;
}
struct task_struct *get_current(void) { return (struct task_struct *)0x4000; }
struct user_namespace *current_user_ns(void) { return &init_user_ns; }

int in_group_p(kgid_t gid)
{
	for (unsigned int g : acl_task.groups)
		if (g == gid.val)
			return 1;
	return 0;
}
bool capable_wrt_inode_uidgid(const struct inode *inode, int cap)
{
	return acl_task.caps & (1ull << cap);
}
bool inode_owner_or_capable(const struct inode *inode)
{
	return acl_task.fsuid == inode->i_uid.val || capable_wrt_inode_uidgid(inode, CAP_FOWNER);
}
int current_umask(void) { return acl_task.umask; }
struct timespec current_time(struct inode *inode) { return {}; }

/* The identity map: every id maps to itself but the invalid one. */
kuid_t make_kuid(struct user_namespace *from, u32 uid) { return kuid_t{ uid }; }
kgid_t make_kgid(struct user_namespace *from, u32 gid) { return kgid_t{ gid }; }
u32 from_kuid(struct user_namespace *to, kuid_t uid) { return uid.val; }
u32 from_kgid(struct user_namespace *to, kgid_t gid) { return gid.val; }

void kfree_call_rcu(struct rcu_head *head, unsigned long offset)
{
	::free((char *)head - offset);
}

} // namespace kovra
