/* Ancillary data of one send: passed files and credentials, parsed from
 * the control messages and delivered to the receiver. */
#ifndef KOVRA_SCM_H
#define KOVRA_SCM_H

#include <kovra/types.h>
#include <kovra/cred.h>
#include <kovra/pid.h>
#include <kovra/net.h>
#include <kovra/socket.h>

struct file;
struct user_struct;

/* The most files one send may pass. */
#define SCM_MAX_FD	253

struct scm_creds {
	u32 pid;
	kuid_t uid;
	kgid_t gid;
};

/* Passed files, each a counted reference, and the sender's accounting
 * record from the first file on. */
struct scm_fp_list {
	short count;
	short max;
	struct user_struct *user;
	struct file *fp[SCM_MAX_FD];
};
static_assert(sizeof(struct scm_fp_list) == 2040);

struct scm_cookie {
	struct pid *pid;
	struct scm_fp_list *fp;
	struct scm_creds creds;
	u32 secid;
};

KOVRA_BEGIN_DECLS
/* Parses msg's control messages into scm; on an error scm is released. */
int __scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm);
void __scm_destroy(struct scm_cookie *scm);
struct scm_fp_list *scm_fp_dup(struct scm_fp_list *fpl);
/* Appends one control message; 0 or -EFAULT (a short buffer truncates). */
int put_cmsg(struct msghdr *msg, int level, int type, int len, void *data);
/* Installs the passed files as descriptors of the receiver, as many as
 * fit, and releases the list. */
void scm_detach_fds(struct msghdr *msg, struct scm_cookie *scm);

static inline void scm_set_cred(struct scm_cookie *scm, struct pid *pid, kuid_t uid, kgid_t gid)
{
	scm->pid = get_pid(pid);
	scm->creds.pid = (u32)pid_vnr(pid);
	scm->creds.uid = uid;
	scm->creds.gid = gid;
}

static inline void scm_destroy_cred(struct scm_cookie *scm)
{
	put_pid(scm->pid);
	scm->pid = nullptr;
}

static inline void scm_destroy(struct scm_cookie *scm)
{
	scm_destroy_cred(scm);
	if (scm->fp)
		__scm_destroy(scm);
}

/* The sender's own credentials go into the cookie when forcecreds is set;
 * otherwise only what the control messages claim. */
int scm_send(struct socket *sock, struct msghdr *msg, struct scm_cookie *scm, bool forcecreds);
KOVRA_END_DECLS

#endif
