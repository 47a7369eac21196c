/* Capabilities of tasks. */
#ifndef KOVRA_CAPABILITY_H
#define KOVRA_CAPABILITY_H

#include <kovra/types.h>

#define CAP_CHOWN            0
#define CAP_DAC_OVERRIDE     1
#define CAP_DAC_READ_SEARCH  2
#define CAP_FOWNER           3
#define CAP_FSETID           4
#define CAP_IPC_LOCK  14
#define CAP_SYS_ADMIN 21
#define CAP_SYS_TIME  25
#define CAP_SYSLOG    34

struct task_struct;
struct inode;

KOVRA_BEGIN_DECLS
/* True when the task's credentials hold cap in the initial user
 * namespace; no audit record is written. */
bool has_capability_noaudit(struct task_struct *t, int cap);
/* True when the current task holds cap in the initial user namespace. */
bool capable(int cap);
/* True when the current task holds cap in its user namespace and the
 * inode's owner and group are mapped there. */
bool capable_wrt_inode_uidgid(const struct inode *inode, int cap);
KOVRA_END_DECLS

#endif
