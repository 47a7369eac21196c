/* POSIX message queues (ipc/mqueue.cpp): the per-namespace instance of
 * the mqueue file system that namespace creation and teardown call, and
 * the system calls. */
#ifndef KOVRA_MQUEUE_H
#define KOVRA_MQUEUE_H

#include <kovra/types.h>
#include <kovra/spinlock_types.h>

struct ipc_namespace;
struct mq_attr;
struct sigevent;
struct timespec;
struct compat_sigevent;
struct compat_timespec;

typedef int mqd_t;

/* The 32-bit attribute record. */
struct compat_mq_attr {
	s32 mq_flags;
	s32 mq_maxmsg;
	s32 mq_msgsize;
	s32 mq_curmsgs;
	s32 __reserved[4];
};
static_assert(sizeof(struct compat_mq_attr) == 32 &&
	      __builtin_offsetof(struct compat_mq_attr, mq_curmsgs) == 12);

/* Defaults and hard maxima of a namespace's limits. */
#define DFLT_QUEUESMAX		256
#define DFLT_MSG		10
#define DFLT_MSGMAX		10
#define HARD_MSGMAX		65536
#define MIN_MSGMAX		1
#define DFLT_MSGSIZE		8192
#define DFLT_MSGSIZEMAX		8192
#define HARD_MSGSIZEMAX		16777216
#define MIN_MSGSIZEMAX		128

KOVRA_BEGIN_DECLS
/* Guards the namespaces' queue counts, the users' mq_bytes and each
 * mqueue super block's pointer to its namespace.  The last put of a
 * namespace takes it (atomic_dec_and_lock) and calls mq_clear_sbinfo
 * under it, so that no queue operation finds a dying namespace. */
extern spinlock_t mq_lock;
/* Sets the defaults and mounts the namespace's internal instance: 0 or an
 * error (mq_mnt is then null). */
[[nodiscard]] int mq_init_ns(struct ipc_namespace *ns);
/* Called with mq_lock held. */
void mq_clear_sbinfo(struct ipc_namespace *ns);
void mq_put_mnt(struct ipc_namespace *ns);

long sys_mq_open(const char __user *u_name, int oflag, umode_t mode,
		 struct mq_attr __user *u_attr);
long sys_mq_unlink(const char __user *u_name);
long sys_mq_timedsend(mqd_t mqdes, const char __user *u_msg_ptr, size_t msg_len,
		      unsigned int msg_prio, const struct timespec __user *u_abs_timeout);
long sys_mq_timedreceive(mqd_t mqdes, char __user *u_msg_ptr, size_t msg_len,
			 unsigned int __user *u_msg_prio,
			 const struct timespec __user *u_abs_timeout);
long sys_mq_notify(mqd_t mqdes, const struct sigevent __user *u_notification);
long sys_mq_getsetattr(mqd_t mqdes, const struct mq_attr __user *u_mqstat,
		       struct mq_attr __user *u_omqstat);

long compat_sys_mq_open(const char __user *u_name, int oflag, u16 mode,
			struct compat_mq_attr __user *u_attr);
long compat_sys_mq_timedsend(mqd_t mqdes, const char __user *u_msg_ptr, u32 msg_len,
			     unsigned int msg_prio,
			     const struct compat_timespec __user *u_abs_timeout);
long compat_sys_mq_timedreceive(mqd_t mqdes, char __user *u_msg_ptr, u32 msg_len,
				unsigned int __user *u_msg_prio,
				const struct compat_timespec __user *u_abs_timeout);
long compat_sys_mq_notify(mqd_t mqdes, const struct compat_sigevent __user *u_notification);
long compat_sys_mq_getsetattr(mqd_t mqdes, const struct compat_mq_attr __user *u_mqstat,
			      struct compat_mq_attr __user *u_omqstat);
KOVRA_END_DECLS

#endif
