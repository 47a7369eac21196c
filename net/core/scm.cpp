/* Ancillary data: descriptors and credentials passed with a message, and
 * the control messages written back to a receiver. */
#include <kovra/kernel.h>
#include <kovra/scm.h>
#include <kovra/sock.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/sched.h>
#include <kovra/sched_user.h>
#include <kovra/cred.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/user_namespace.h>
#include <kovra/capability.h>
#include <kovra/security.h>
#include <kovra/netprio_cgroup.h>
#include <uapi/kovra/openflags.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/uaccess.h>
#include <asm/uaccess.h>

KOVRA_BEGIN_DECLS

static struct pid *task_tgid(struct task_struct *task)
{
	return task->group_leader->pids[PIDTYPE_PID].pid;
}

/* Only the sender's own ids, or anything with the capability. */
static int scm_check_creds(struct ucred *creds)
{
	const struct cred *cred = current_cred();
	kuid_t uid = make_kuid(cred->user_ns, creds->uid);
	kgid_t gid = make_kgid(cred->user_ns, creds->gid);

	if (!uid_valid(uid) || !gid_valid(gid))
		return -EINVAL;

	if ((creds->pid == (u32)task_tgid_nr_ns(current, task_active_pid_ns(current)) ||
	     ns_capable(task_active_pid_ns(current)->user_ns, CAP_SYS_ADMIN)) &&
	    ((uid_eq(uid, cred->uid) || uid_eq(uid, cred->euid) || uid_eq(uid, cred->suid)) ||
	     ns_capable(cred->user_ns, CAP_SETUID)) &&
	    ((gid_eq(gid, cred->gid) || gid_eq(gid, cred->egid) || gid_eq(gid, cred->sgid)) ||
	     ns_capable(cred->user_ns, CAP_SETGID))) {
		return 0;
	}
	return -EPERM;
}

static int scm_fp_copy(struct cmsghdr *cmsg, struct scm_fp_list **fplp)
{
	int *fdp = (int *)CMSG_DATA(cmsg);
	struct scm_fp_list *fpl = *fplp;
	struct file **fpp;
	int i, num;

	num = (int)((cmsg->cmsg_len - sizeof(struct cmsghdr)) / sizeof(int));

	if (num <= 0)
		return 0;

	if (num > SCM_MAX_FD)
		return -EINVAL;

	if (!fpl) {
		fpl = (struct scm_fp_list *)kmalloc(sizeof(struct scm_fp_list), GFP_KERNEL);
		if (!fpl)
			return -ENOMEM;
		*fplp = fpl;
		fpl->count = 0;
		fpl->max = SCM_MAX_FD;
		fpl->user = nullptr;
	}
	fpp = &fpl->fp[fpl->count];

	if (fpl->count + num > fpl->max)
		return -EINVAL;

	/* Verify the descriptors and take the files' references. */
	for (i = 0; i < num; i++) {
		int fd = fdp[i];
		struct file *file;

		if (fd < 0 || !(file = fget((unsigned int)fd)))
			return -EBADF;
		*fpp++ = file;
		fpl->count++;
	}

	if (!fpl->user)
		fpl->user = get_uid(current_cred()->user);

	return num;
}

void __scm_destroy(struct scm_cookie *scm)
{
	struct scm_fp_list *fpl = scm->fp;
	int i;

	if (fpl) {
		scm->fp = nullptr;
		for (i = fpl->count - 1; i >= 0; i--)
			fput(fpl->fp[i]);
		if (fpl->user)
			free_uid(fpl->user);
		kfree(fpl);
	}
}

int __scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *p)
{
	struct cmsghdr *cmsg;
	int err;

	for_each_cmsghdr(cmsg, msg) {
		err = -EINVAL;

		if (!cmsg_ok(msg, cmsg))
			goto error;

		if (cmsg->cmsg_level != SOL_SOCKET)
			continue;

		switch (cmsg->cmsg_type) {
		case SCM_RIGHTS:
			/* Only local sockets can carry files. */
			if (!sock->ops || sock->ops->family != AF_UNIX)
				goto error;
			err = scm_fp_copy(cmsg, &p->fp);
			if (err < 0)
				goto error;
			break;
		case SCM_CREDENTIALS: {
			struct ucred creds;
			kuid_t uid;
			kgid_t gid;

			if (cmsg->cmsg_len != CMSG_LEN(sizeof(struct ucred)))
				goto error;
			memcpy(&creds, CMSG_DATA(cmsg), sizeof(struct ucred));
			err = scm_check_creds(&creds);
			if (err)
				goto error;

			p->creds.pid = creds.pid;
			if (!p->pid || pid_vnr(p->pid) != (int)creds.pid) {
				struct pid *pid;

				err = -ESRCH;
				pid = find_get_pid((int)creds.pid);
				if (!pid)
					goto error;
				put_pid(p->pid);
				p->pid = pid;
			}

			err = -EINVAL;
			uid = make_kuid(current_user_ns(), creds.uid);
			gid = make_kgid(current_user_ns(), creds.gid);
			if (!uid_valid(uid) || !gid_valid(gid))
				goto error;

			p->creds.uid = uid;
			p->creds.gid = gid;
			break;
		}
		default:
			goto error;
		}
	}

	if (p->fp && !p->fp->count) {
		kfree(p->fp);
		p->fp = nullptr;
	}
	return 0;

error:
	scm_destroy(p);
	return err;
}

int scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm, bool forcecreds)
{
	memset(scm, 0, sizeof(*scm));
	scm->creds.uid = INVALID_UID;
	scm->creds.gid = INVALID_GID;
	if (forcecreds)
		scm_set_cred(scm, task_tgid(current), current_uid(), current_gid());
	security_sk_getsecid(sock->sk, &scm->secid);
	if (msg->msg_controllen <= 0)
		return 0;
	return __scm_send(sock, msg, scm);
}

int put_cmsg(struct msghdr *msg, int level, int type, int len, void *data)
{
	struct cmsghdr __user *cm = (struct cmsghdr __user *)msg->msg_control;
	struct cmsghdr cmhdr;
	int cmlen = (int)CMSG_LEN((size_t)len);
	int err;

	/* 32-bit receivers arrive only through the 32-bit entry points,
	 * which are not wired yet. */
	if (cm == nullptr || msg->msg_controllen < sizeof(*cm)) {
		msg->msg_flags |= MSG_CTRUNC;
		return 0;
	}
	if (msg->msg_controllen < (u64)cmlen) {
		msg->msg_flags |= MSG_CTRUNC;
		cmlen = (int)msg->msg_controllen;
	}
	cmhdr.cmsg_level = level;
	cmhdr.cmsg_type = type;
	cmhdr.cmsg_len = (u64)cmlen;

	err = -EFAULT;
	if (copy_to_user(cm, &cmhdr, sizeof(cmhdr)))
		goto out;
	if (copy_to_user((char __user *)cm + CMSG_ALIGN(sizeof(struct cmsghdr)), data,
			 (unsigned long)cmlen - sizeof(struct cmsghdr)))
		goto out;
	cmlen = (int)CMSG_SPACE((size_t)len);
	if (msg->msg_controllen < (u64)cmlen)
		cmlen = (int)msg->msg_controllen;
	msg->msg_control = (char *)msg->msg_control + cmlen;
	msg->msg_controllen -= (u64)cmlen;
	err = 0;
out:
	return err;
}

void scm_detach_fds(struct msghdr *msg, struct scm_cookie *scm)
{
	struct cmsghdr __user *cm = (struct cmsghdr __user *)msg->msg_control;
	int fdmax = 0;
	int fdnum = scm->fp->count;
	struct file **fp = scm->fp->fp;
	int __user *cmfptr;
	int err = 0, i;

	if (msg->msg_controllen > sizeof(struct cmsghdr))
		fdmax = (int)((msg->msg_controllen - sizeof(struct cmsghdr)) / sizeof(int));

	if (fdnum < fdmax)
		fdmax = fdnum;

	for (i = 0, cmfptr = (int __user *)((char __user *)cm + CMSG_ALIGN(sizeof(*cm)));
	     i < fdmax; i++, cmfptr++) {
		struct socket *sock;
		int new_fd;

		err = security_file_receive(fp[i]);
		if (err)
			break;
		err = get_unused_fd_flags(msg->msg_flags & MSG_CMSG_CLOEXEC ? O_CLOEXEC : 0);
		if (err < 0)
			break;
		new_fd = err;
		err = put_user(new_fd, cmfptr);
		if (err) {
			put_unused_fd((unsigned int)new_fd);
			break;
		}
		/* Bump the usage count and install the file. */
		sock = sock_from_file(fp[i], &err);
		if (sock && sock->sk) {
			sock_update_netprioidx(sock->sk);
			sock_update_classid(sock->sk);
		}
		fd_install((unsigned int)new_fd, get_file(fp[i]));
	}

	if (i > 0) {
		int cmlen = (int)CMSG_LEN((size_t)i * sizeof(int));

		err = put_user(SOL_SOCKET, &cm->cmsg_level);
		if (!err)
			err = put_user(SCM_RIGHTS, &cm->cmsg_type);
		if (!err)
			err = put_user((u64)cmlen, &cm->cmsg_len);
		if (!err) {
			cmlen = (int)CMSG_SPACE((size_t)i * sizeof(int));
			if (msg->msg_controllen < (u64)cmlen)
				cmlen = (int)msg->msg_controllen;
			msg->msg_control = (char *)msg->msg_control + cmlen;
			msg->msg_controllen -= (u64)cmlen;
		}
	}
	if (i < fdnum || (fdnum && fdmax <= 0))
		msg->msg_flags |= MSG_CTRUNC;

	/* All of the files that fit in the message have had their usage
	 * counts incremented, so we just free the list. */
	__scm_destroy(scm);
}

struct scm_fp_list *scm_fp_dup(struct scm_fp_list *fpl)
{
	struct scm_fp_list *new_fpl;
	int i;

	if (!fpl)
		return nullptr;

	new_fpl = (struct scm_fp_list *)kmemdup(fpl, offsetof(struct scm_fp_list, fp) + (size_t)fpl->count * sizeof(fpl->fp[0]),
						GFP_KERNEL);
	if (new_fpl) {
		for (i = 0; i < fpl->count; i++)
			get_file(fpl->fp[i]);
		new_fpl->max = new_fpl->count;
		new_fpl->user = get_uid(fpl->user);
	}
	return new_fpl;
}

KOVRA_END_DECLS
