/* Capabilities of tasks. */
#ifndef KOVRA_CAPABILITY_H
#define KOVRA_CAPABILITY_H

#include <kovra/types.h>

#define CAP_CHOWN            0
#define CAP_DAC_OVERRIDE     1
#define CAP_DAC_READ_SEARCH  2
#define CAP_FOWNER           3
#define CAP_FSETID           4
#define CAP_KILL             5
#define CAP_SETGID           6
#define CAP_SETUID           7
#define CAP_IPC_LOCK  14
#define CAP_SYS_RAWIO 17
#define CAP_SYS_CHROOT 18
#define CAP_SYS_PTRACE 19
#define CAP_SYS_ADMIN 21
#define CAP_SYS_NICE  23
#define CAP_SYS_RESOURCE 24
#define CAP_SYS_TIME  25
#define CAP_SYS_TTY_CONFIG 26
#define CAP_MKNOD     27
#define CAP_SYSLOG    34

#define CAP_LAST_CAP 37
#define cap_valid(x) ((x) >= 0 && (x) <= CAP_LAST_CAP)

/* A capability set: bit n of word n / 32 is capability n. */
#define _KERNEL_CAPABILITY_U32S 2
typedef struct kernel_cap_struct {
	u32 cap[_KERNEL_CAPABILITY_U32S];
} kernel_cap_t;
static_assert(sizeof(kernel_cap_t) == 8);

/* Every capability up to CAP_LAST_CAP: the upper word keeps 6 bits. */
#define CAP_EMPTY_SET (kernel_cap_t{ { 0, 0 } })
#define CAP_FULL_SET  (kernel_cap_t{ { 0xffffffffu, 0x3fu } })

static inline bool cap_raised(kernel_cap_t c, int cap)
{
	return c.cap[cap >> 5] & (1u << (cap & 31));
}

static inline void cap_raise(kernel_cap_t *c, int cap)
{
	c->cap[cap >> 5] |= 1u << (cap & 31);
}

static inline void cap_lower(kernel_cap_t *c, int cap)
{
	c->cap[cap >> 5] &= ~(1u << (cap & 31));
}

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
