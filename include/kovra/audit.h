/* What the file-system core tells the audit subsystem about the names and
 * inodes a system call uses. */
#ifndef KOVRA_AUDIT_H
#define KOVRA_AUDIT_H

#include <kovra/types.h>
#include <kovra/uaccess.h>
#include <kovra/cred.h>
#include <kovra/gfp.h>

/* Record types. */
#define AUDIT_ANOM_PROMISCUOUS 1700

struct filename;
struct audit_buffer;
struct audit_context;
struct dentry;
struct inode;
struct path;
struct file;
struct cred;
struct kovra_binprm;
struct mq_attr;
struct sigevent;
struct timespec;

/* The audit architecture of a system call. */
#define AUDIT_ARCH_I386		0x40000003U
#define AUDIT_ARCH_X86_64	0xc000003eU

/* audit_inode flags */
#define AUDIT_INODE_PARENT	1	/* the dentry is a parent */
/* audit_inode_child types */
#define AUDIT_TYPE_CHILD_DELETE	3
#define AUDIT_TYPE_CHILD_CREATE	4

struct siginfo;
struct task_struct;

struct kern_ipc_perm;
KOVRA_BEGIN_DECLS
/* The audit daemon's process id (0: none) and whether a rule audits
 * signals. */
extern int audit_pid;
extern int audit_signals;
/* Records the target of a signal in the sender's audit context; 0 or a
 * negative error. */
int __audit_signal_info(int sig, struct task_struct *t);
/* Records the target of an attach in the caller's audit context. */
void __audit_ptrace(struct task_struct *t);
/* Records a System V IPC object, and the owner, mode and queue size an
 * IPC_SET asks for, in the caller's audit context. */
void __audit_ipc_obj(struct kern_ipc_perm *ipcp);
void __audit_ipc_set_perm(unsigned long qbytes, kuid_t uid, kgid_t gid, umode_t mode);
/* True when the current task has no active audit context. */
bool audit_dummy_context(void);
/* A record already made from the same user pointer in this system call,
 * with an extra reference; else null. */
struct filename *__audit_reusename(const char __user *uptr);
/* Registers a new name with the system call's context. */
void __audit_getname(struct filename *name);
void __audit_inode(struct filename *name, const struct dentry *dentry, unsigned int flags);
void __audit_inode_child(struct inode *parent, const struct dentry *dentry, unsigned char type);
/* Records the two descriptors of a new pipe. */
void __audit_fd_pair(int fd1, int fd2);
/* Records a socket address the system call was handed; 0 or -ENOMEM. */
int audit_sockaddr(int len, void *addr);
/* Records the arguments of a multiplexed socket call. */
int audit_socketcall(int nargs, unsigned long *args);
/* Records an open file the system call works on. */
void __audit_file(const struct file *file);
/* The system call the current task enters and leaves, for an audited
 * task. */
void __audit_syscall_entry(int major, unsigned long a0, unsigned long a1, unsigned long a2,
			   unsigned long a3);
void __audit_syscall_exit(int success, long return_code);
/* Non-zero while auditing is on. */
extern u32 audit_enabled;
/* A free-standing record of the given type: null when none is written;
 * otherwise filled with audit_log_format and sent by audit_log_end. */
struct audit_buffer *audit_log_start(struct audit_context *ctx, gfp_t gfp_mask, int type);
__printf(2, 3) void audit_log_format(struct audit_buffer *ab, const char *fmt, ...);
void audit_log_end(struct audit_buffer *ab);
/* Records a system-call filter's decision (not an allow) on a call. */
void __audit_seccomp(unsigned long syscall, long signr, int code);
/* Records a core dump for signal signr (not SIGQUIT) while auditing is on. */
void audit_core_dumps(long signr);
/* Registers the system-call numbers of one class (ended by ~0U). */
int audit_register_class(int class_, unsigned *list);
/* Logs a refused link ("follow_link", "linkat") with the path involved. */
void audit_log_link_denied(const char *operation, const struct path *link);
/* The login user id of a task (INVALID_UID when unset) and its audit
 * session id (all ones when unset). */
kuid_t audit_get_loginuid(struct task_struct *tsk);
unsigned int audit_get_sessionid(struct task_struct *tsk);
/* Sets the current task's login user id: 0 or a negative error. */
int audit_set_loginuid(kuid_t loginuid);
/* Records a capability change, and an exec, in the current context. */
void __audit_log_capset(const struct cred *new_, const struct cred *old);
void __audit_bprm(struct kovra_binprm *bprm);
/* The arguments of the POSIX message-queue calls. */
void audit_mq_open(int oflag, umode_t mode, struct mq_attr *attr);
void audit_mq_sendrecv(int mqdes, size_t msg_len, unsigned int msg_prio,
		       const struct timespec *abs_timeout);
void audit_mq_notify(int mqdes, const struct sigevent *notification);
void audit_mq_getsetattr(int mqdes, struct mq_attr *mqstat);

static inline void audit_inode(struct filename *name, const struct dentry *dentry,
			       unsigned int parent)
{
	if (!audit_dummy_context())
		__audit_inode(name, dentry, parent ? AUDIT_INODE_PARENT : 0);
}

static inline void audit_inode_child(struct inode *parent, const struct dentry *dentry,
				     unsigned char type)
{
	if (!audit_dummy_context())
		__audit_inode_child(parent, dentry, type);
}

static inline void audit_file(const struct file *file)
{
	if (!audit_dummy_context())
		__audit_file(file);
}
KOVRA_END_DECLS

#endif
