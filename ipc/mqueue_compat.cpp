/* The POSIX message-queue calls of 32-bit programs: each converts its
 * 32-bit records into the native ones in scratch space on the caller's
 * stack and runs the native call. */
#include <kovra/mqueue.h>
#include <kovra/compat.h>
#include <kovra/compat_time.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/posix-timers.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <uapi/kovra/mqueue.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/posix_timers.h>

KOVRA_BEGIN_DECLS

/* The four fields sign-extended, the reserved words zero. */
static int get_compat_mq_attr(struct mq_attr *attr, const struct compat_mq_attr __user *uattr)
{
	struct compat_mq_attr v;

	if (copy_from_user(&v, uattr, sizeof(v)))
		return -EFAULT;
	memset(attr, 0, sizeof(*attr));
	attr->mq_flags = v.mq_flags;
	attr->mq_maxmsg = v.mq_maxmsg;
	attr->mq_msgsize = v.mq_msgsize;
	attr->mq_curmsgs = v.mq_curmsgs;
	return 0;
}

static int put_compat_mq_attr(const struct mq_attr *attr, struct compat_mq_attr __user *uattr)
{
	struct compat_mq_attr v;

	memset(&v, 0, sizeof(v));
	v.mq_flags = (s32)attr->mq_flags;
	v.mq_maxmsg = (s32)attr->mq_maxmsg;
	v.mq_msgsize = (s32)attr->mq_msgsize;
	v.mq_curmsgs = (s32)attr->mq_curmsgs;
	if (copy_to_user(uattr, &v, sizeof(v)))
		return -EFAULT;
	return 0;
}

/* The attributes only matter when creating: without O_CREAT the pointer
 * is not even read. */
long compat_sys_mq_open(const char __user *u_name, int oflag, u16 mode,
			struct compat_mq_attr __user *u_attr)
{
	struct mq_attr __user *p = nullptr;

	if (u_attr && (oflag & O_CREAT)) {
		struct mq_attr attr;

		p = (struct mq_attr __user *)compat_alloc_user_space(sizeof(*p));
		if (!p || get_compat_mq_attr(&attr, u_attr) || copy_to_user(p, &attr, sizeof(attr)))
			return -EFAULT;
	}
	return sys_mq_open(u_name, oflag, mode, p);
}

long compat_sys_mq_timedsend(mqd_t mqdes, const char __user *u_msg_ptr, u32 msg_len,
			     unsigned int msg_prio,
			     const struct compat_timespec __user *u_abs_timeout)
{
	struct timespec __user *u_ts;

	if (compat_convert_timespec(&u_ts, u_abs_timeout))
		return -EFAULT;
	return sys_mq_timedsend(mqdes, u_msg_ptr, msg_len, msg_prio, u_ts);
}

long compat_sys_mq_timedreceive(mqd_t mqdes, char __user *u_msg_ptr, u32 msg_len,
				unsigned int __user *u_msg_prio,
				const struct compat_timespec __user *u_abs_timeout)
{
	struct timespec __user *u_ts;

	if (compat_convert_timespec(&u_ts, u_abs_timeout))
		return -EFAULT;
	return sys_mq_timedreceive(mqdes, u_msg_ptr, msg_len, u_msg_prio, u_ts);
}

long compat_sys_mq_notify(mqd_t mqdes, const struct compat_sigevent __user *u_notification)
{
	struct sigevent __user *p = nullptr;

	if (u_notification) {
		struct sigevent n;

		p = (struct sigevent __user *)compat_alloc_user_space(sizeof(*p));
		if (!p || get_compat_sigevent(&n, u_notification))
			return -EFAULT;
		/* sigev_value already holds the zero-extended 32-bit pointer
		 * a thread notification's cookie is read from. */
		if (copy_to_user(p, &n, sizeof(n)))
			return -EFAULT;
	}
	return sys_mq_notify(mqdes, p);
}

long compat_sys_mq_getsetattr(mqd_t mqdes, const struct compat_mq_attr __user *u_mqstat,
			      struct compat_mq_attr __user *u_omqstat)
{
	struct mq_attr __user *p;
	struct mq_attr mqstat;
	long ret;

	p = (struct mq_attr __user *)compat_alloc_user_space(2 * sizeof(*p));
	if (!p)
		return -EFAULT;

	if (u_mqstat) {
		if (get_compat_mq_attr(&mqstat, u_mqstat) || copy_to_user(p, &mqstat, sizeof(mqstat)))
			return -EFAULT;
	}
	ret = sys_mq_getsetattr(mqdes, u_mqstat ? p : nullptr, u_omqstat ? p + 1 : nullptr);
	if (ret)
		return ret;
	if (u_omqstat) {
		if (copy_from_user(&mqstat, p + 1, sizeof(mqstat)) ||
		    put_compat_mq_attr(&mqstat, u_omqstat))
			return -EFAULT;
	}
	return 0;
}

KOVRA_END_DECLS
