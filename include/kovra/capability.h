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
#define CAP_SETPCAP          8
#define CAP_NET_BROADCAST 11
#define CAP_NET_BIND_SERVICE 10
#define CAP_NET_ADMIN 12
#define CAP_NET_RAW 13
#define CAP_IPC_LOCK  14
#define CAP_IPC_OWNER 15
#define CAP_SYS_MODULE 16
#define CAP_SYS_RAWIO 17
#define CAP_SYS_CHROOT 18
#define CAP_SYS_PTRACE 19
#define CAP_SYS_PACCT 20
#define CAP_SYS_ADMIN 21
#define CAP_SYS_NICE  23
#define CAP_SYS_RESOURCE 24
#define CAP_SYS_BOOT  22
#define CAP_SYS_TIME  25
#define CAP_SYS_TTY_CONFIG 26
#define CAP_MKNOD     27
#define CAP_SYSLOG    34
#define CAP_WAKE_ALARM 35
#define CAP_BLOCK_SUSPEND 36
#define CAP_SETFCAP   31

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
#define CAP_LAST_U32_VALID_MASK 0x3fu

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

static inline bool cap_isclear(kernel_cap_t c)
{
	return !(c.cap[0] | c.cap[1]);
}

/* Whether every capability of a is in b. */
static inline bool cap_issubset(kernel_cap_t a, kernel_cap_t b)
{
	return !(a.cap[0] & ~b.cap[0]) && !(a.cap[1] & ~b.cap[1]);
}

static inline kernel_cap_t cap_combine(kernel_cap_t a, kernel_cap_t b)
{
	return kernel_cap_t{ { a.cap[0] | b.cap[0], a.cap[1] | b.cap[1] } };
}

static inline kernel_cap_t cap_intersect(kernel_cap_t a, kernel_cap_t b)
{
	return kernel_cap_t{ { a.cap[0] & b.cap[0], a.cap[1] & b.cap[1] } };
}

static inline kernel_cap_t cap_drop(kernel_cap_t a, kernel_cap_t drop)
{
	return kernel_cap_t{ { a.cap[0] & ~drop.cap[0], a.cap[1] & ~drop.cap[1] } };
}

static inline bool cap_equal(kernel_cap_t a, kernel_cap_t b)
{
	return a.cap[0] == b.cap[0] && a.cap[1] == b.cap[1];
}

struct task_struct;
struct inode;
struct file;
struct user_namespace;
struct __user_cap_header_struct;
struct __user_cap_data_struct;

KOVRA_BEGIN_DECLS
/* Cleared by "no_file_caps": capabilities stored on files are ignored. */
extern int file_caps_enabled;
/* True when the current task holds cap in the initial user namespace;
 * a granted check marks the task PF_SUPERPRIV. */
bool capable(int cap);
/* The same in namespace ns (capable: the initial one); _noaudit writes no
 * audit record. */
bool ns_capable_noaudit(struct user_namespace *ns, int cap);
/* Whether the credentials the file was opened with hold cap in ns. */
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap);
/* Another task's objective credentials; the task is not marked. */
bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap);
bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap);
bool has_capability(struct task_struct *t, int cap);
bool has_capability_noaudit(struct task_struct *t, int cap);
/* True when the current task holds cap in its user namespace and the
 * inode's owner and group are mapped there. */
bool capable_wrt_inode_uidgid(const struct inode *inode, int cap);
/* Whether the inode's owner and group both map into ns. */
bool privileged_wrt_inode_uidgid(struct user_namespace *ns, const struct inode *inode);
/* Whether the task's tracer (if any) held CAP_SYS_PTRACE in ns when it
 * attached; true without a tracer. */
bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns);
long sys_capget(struct __user_cap_header_struct __user *header,
		struct __user_cap_data_struct __user *dataptr);
long sys_capset(struct __user_cap_header_struct __user *header,
		struct __user_cap_data_struct __user *data);
KOVRA_END_DECLS

#endif
