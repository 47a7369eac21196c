/* Self-tests of the socket calls and sockfs, through a recording family
 * registered for the test: creation with its flag bits, the family table,
 * address copying in both directions, the socket file's read, write and
 * position rules, its name and protocol-name attribute, ioctl fallback to
 * the device layer, socketpair's undo on a faulting array, and release. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/net.h>
#include <kovra/socket.h>
#include <kovra/sock.h>
#include <kovra/net_namespace.h>
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/dcache.h>
#include <kovra/xattr.h>
#include <kovra/read_write.h>
#include <uapi/kovra/openflags.h>
#include <uapi/kovra/stat.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/task_work.h>
#include <kovra/cred.h>
#include <kovra/capability.h>
#include <kovra/uio.h>
#include <kovra/skbuff.h>
#include <kovra/highmem.h>
#include <kovra/gfp.h>
#include <kovra/poll.h>
#include <uapi/kovra/poll.h>
#include <asm/checksum.h>
#include <kovra/scm.h>
#include <kovra/errqueue.h>
#include <kovra/textsearch.h>
#include <kovra/scatterlist.h>
#include <kovra/mm.h>
#include <kovra/random.h>
#include <kovra/pid.h>
#include "sched_tasks.h"
#include "vfs_fixture.h"
#include "kt_files.h"

namespace {

/* A family number no component of this system registers. */
constexpr int KST_FAMILY = 42;

struct kst_record {
	int creates, releases;
	int binds, bind_len;
	int backlog;
	int sends, recvs;
	unsigned int send_flags;
	size_t send_len;
	int pairs;
	int send_namelen;
	int cmsg_err;
	struct sockcm_cookie sockc;
	/* What the next receives return, in order; then 0. */
	int recv_ret[4];
	int recv_next;
	unsigned int recv_flags_seen;
};

struct kst_record rec;

struct proto kst_proto = {
	.obj_size = sizeof(struct sock),
	.name = "KST",
};

int kst_release(struct socket *sock)
{
	struct sock *sk = sock->sk;

	rec.releases++;
	if (sk) {
		sock_orphan(sk);
		sock->sk = nullptr;
		sock_put(sk);
	}
	return 0;
}

int kst_bind(struct socket *sock, struct sockaddr *addr, int len)
{
	rec.binds++;
	rec.bind_len = len;
	return 0;
}

/* Every name is 16 bytes: the family and a counting pattern. */
int kst_getname(struct socket *sock, struct sockaddr *addr, int *len, int peer)
{
	u8 *b = (u8 *)addr;

	for (int i = 0; i < 16; i++)
		b[i] = (u8)(0x10 + i + peer);
	*len = 16;
	return 0;
}

int kst_listen(struct socket *sock, int backlog)
{
	rec.backlog = backlog;
	return 0;
}

int kst_sendmsg(struct socket *sock, struct msghdr *m, size_t len)
{
	rec.sends++;
	rec.send_flags = m->msg_flags;
	rec.send_len = len;
	rec.send_namelen = m->msg_name ? m->msg_namelen : -1;
	if (m->msg_controllen) {
		rec.sockc = {};
		rec.cmsg_err = sock_cmsg_send(sock->sk, m, &rec.sockc);
		if (rec.cmsg_err)
			return rec.cmsg_err;
	}
	iov_iter_advance(&m->msg_iter, len);
	return (int)len;
}

int kst_recvmsg(struct socket *sock, struct msghdr *m, size_t len, int flags)
{
	int ret = rec.recv_next < 4 ? rec.recv_ret[rec.recv_next++] : 0;

	rec.recvs++;
	rec.recv_flags_seen = (unsigned int)flags;
	if (ret < 0)
		return ret;
	/* A name of 16 bytes and a truncation report. */
	if (m->msg_name) {
		memset(m->msg_name, 0x42, 16);
		m->msg_namelen = 16;
	}
	m->msg_flags |= MSG_TRUNC;
	return ret;
}

int kst_ioctl(struct socket *sock, unsigned int cmd, unsigned long arg)
{
	return -ENOIOCTLCMD;
}

int kst_socketpair(struct socket *a, struct socket *b)
{
	rec.pairs++;
	return 0;
}

unsigned int kst_poll(struct file *file, struct socket *sock, struct poll_table_struct *pt)
{
	return 0;
}

const struct proto_ops kst_ops = {
	.family = KST_FAMILY,
	.release = kst_release,
	.bind = kst_bind,
	.connect = sock_no_connect,
	.socketpair = kst_socketpair,
	.accept = sock_no_accept,
	.getname = kst_getname,
	.poll = kst_poll,
	.ioctl = kst_ioctl,
	.listen = kst_listen,
	.shutdown = sock_no_shutdown,
	.setsockopt = sock_no_setsockopt,
	.getsockopt = sock_no_getsockopt,
	.sendmsg = kst_sendmsg,
	.recvmsg = kst_recvmsg,
	.mmap = sock_no_mmap,
};

int kst_create(struct net *net, struct socket *sock, int protocol, int kern)
{
	struct sock *sk;

	if (protocol == 99)
		return -EPROTONOSUPPORT;
	sk = sk_alloc(net, KST_FAMILY, GFP_KERNEL, &kst_proto, kern);
	if (!sk)
		return -ENOMEM;
	sock_init_data(sock, sk);
	sock->ops = &kst_ops;
	rec.creates++;
	return 0;
}

const struct net_proto_family kst_family = {
	.family = KST_FAMILY,
	.create = kst_create,
};

const struct net_proto_family kst_too_high = {
	.family = NPROTO,
	.create = kst_create,
};

struct socket *fd_socket(int fd)
{
	struct file *f = kt_fd_file(fd);

	return f ? (struct socket *)f->private_data : nullptr;
}

/* The frame of most tests: a private file environment, the recording
 * family registered with a clean record, and one socket of it. */
struct kst_env {
	struct vfx_env e;
	int fd;
};

bool kst_begin(struct kselftest_ctx *__kst_ctx, struct kst_env *k, int type)
{
	if (!KT_EXPECT(vfx_env_enter(&k->e)))
		return false;
	if (KT_EXPECT_EQ(sock_register(&kst_family), 0)) {
		memset(&rec, 0, sizeof(rec));
		k->fd = (int)sys_socket(KST_FAMILY, type, 0);
		if (KT_EXPECT(k->fd >= 0))
			return true;
		sock_unregister(KST_FAMILY);
	}
	vfx_env_leave(&k->e);
	return false;
}

void kst_end(struct kst_env *k)
{
	kt_close(k->fd);
	sock_unregister(KST_FAMILY);
	vfx_env_leave(&k->e);
}

} // namespace

/* Creation: the flag bits ride on the type, anything else beside the
 * type is refused before any family is asked; families and types out of
 * range are refused; a family's own error releases the socket. */
KST_IN_TASK(socket_create_flags_and_refusals)
{
	struct vfx_env e;
	int fd;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	KT_EXPECT_EQ(sock_register(&kst_too_high), -ENOBUFS);
	if (!KT_EXPECT_EQ(sock_register(&kst_family), 0))
		goto out;
	KT_EXPECT_EQ(sock_register(&kst_family), -EEXIST);
	memset(&rec, 0, sizeof(rec));

	fd = (int)sys_socket(KST_FAMILY, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (KT_EXPECT(fd >= 0)) {
		struct file *f = kt_fd_file(fd);

		KT_EXPECT(get_close_on_exec((unsigned int)fd));
		KT_EXPECT(f->f_flags & O_NONBLOCK);
		KT_EXPECT_EQ(fd_socket(fd)->type, SOCK_STREAM);
		KT_EXPECT_EQ(fd_socket(fd)->state, SS_UNCONNECTED);
		kt_close(fd);
		KT_EXPECT_EQ(rec.releases, 1);
	}
	fd = (int)sys_socket(KST_FAMILY, SOCK_DGRAM, 0);
	if (KT_EXPECT(fd >= 0)) {
		KT_EXPECT(!get_close_on_exec((unsigned int)fd));
		KT_EXPECT(!(kt_fd_file(fd)->f_flags & O_NONBLOCK));
		kt_close(fd);
	}
	KT_EXPECT_EQ(rec.creates, 2);

	KT_EXPECT_EQ(sys_socket(KST_FAMILY, SOCK_STREAM | 0x100, 0), -EINVAL);
	KT_EXPECT_EQ(sys_socket(KST_FAMILY, 11, 0), -EINVAL);
	KT_EXPECT_EQ(sys_socket(NPROTO, SOCK_STREAM, 0), -EAFNOSUPPORT);
	KT_EXPECT_EQ(sys_socket(-1, SOCK_STREAM, 0), -EAFNOSUPPORT);
	KT_EXPECT_EQ(sys_socket(KST_FAMILY, SOCK_STREAM, 99), -EPROTONOSUPPORT);
	KT_EXPECT_EQ(sys_socketpair(KST_FAMILY, SOCK_STREAM | 0x100, 0, nullptr), -EINVAL);
	KT_EXPECT_EQ(sys_accept4(0, nullptr, nullptr, 1), -EINVAL);
	KT_EXPECT_EQ(rec.creates, 2);
	KT_EXPECT_EQ(rec.releases, 2);

	sock_unregister(KST_FAMILY);
	KT_EXPECT_EQ(sys_socket(KST_FAMILY, SOCK_STREAM, 0), -EAFNOSUPPORT);
out:
	vfx_env_leave(&e);
}

/* The calls on a socket descriptor: lookup errors, address lengths both
 * ways, the listen clamp, and read, write and position rules of the
 * socket file. */
KST_IN_TASK(socket_calls_on_a_descriptor)
{
	struct kst_env k;
	u8 addr[32];
	int len, fd, plain = -1;
	char buf[8];

	if (!kst_begin(__kst_ctx, &k, SOCK_SEQPACKET))
		return;
	fd = k.fd;

	KT_EXPECT_EQ(sys_bind(fd + 100, nullptr, 0), -EBADF);
	plain = (int)SyS_open(kt_user("/"), O_RDONLY, 0);
	if (KT_EXPECT(plain >= 0)) {
		KT_EXPECT_EQ(sys_bind(plain, nullptr, 0), -ENOTSOCK);
		KT_EXPECT_EQ(sys_listen(plain, 1), -ENOTSOCK);
		kt_close(plain);
	}

	/* A cut length copies that much and reports the whole. */
	memset(addr, 0xee, sizeof(addr));
	len = 4;
	KT_EXPECT_EQ(sys_getsockname(fd, kt_user((struct sockaddr *)addr), kt_user(&len)), 0);
	KT_EXPECT_EQ(len, 16);
	KT_EXPECT(addr[0] == 0x10 && addr[3] == 0x13 && addr[4] == 0xee);
	len = 64;
	KT_EXPECT_EQ(sys_getpeername(fd, kt_user((struct sockaddr *)addr), kt_user(&len)), 0);
	KT_EXPECT_EQ(len, 16);
	KT_EXPECT(addr[0] == 0x11 && addr[15] == 0x20 && addr[16] == 0xee);
	len = -1;
	KT_EXPECT_EQ(sys_getsockname(fd, kt_user((struct sockaddr *)addr), kt_user(&len)), -EINVAL);

	KT_EXPECT_EQ(sys_bind(fd, kt_user((struct sockaddr *)addr), 129), -EINVAL);
	KT_EXPECT_EQ(sys_bind(fd, kt_user((struct sockaddr *)addr), -1), -EINVAL);
	KT_EXPECT_EQ(rec.binds, 0);
	KT_EXPECT_EQ(sys_bind(fd, nullptr, 0), 0);
	KT_EXPECT_EQ(rec.bind_len, 0);
	KT_EXPECT_EQ(sys_bind(fd, kt_user((struct sockaddr *)addr), 128), 0);
	KT_EXPECT_EQ(rec.bind_len, 128);

	KT_EXPECT_EQ(sys_listen(fd, -1), 0);
	KT_EXPECT_EQ(rec.backlog, init_net.core.sysctl_somaxconn);
	KT_EXPECT_EQ(sys_listen(fd, 5), 0);
	KT_EXPECT_EQ(rec.backlog, 5);

	KT_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, 1, nullptr, -1), -EINVAL);
	KT_EXPECT_EQ(sys_shutdown(fd, 0), -EOPNOTSUPP);

	KT_EXPECT_EQ(sys_sendto(fd, kt_user(buf), 3, 0, nullptr, 0), 3);
	KT_EXPECT_EQ(rec.send_flags, 0U);
	KT_EXPECT_EQ(sys_sendto(fd, kt_user(buf), 3, 0, kt_user((struct sockaddr *)addr), 129),
		     -EINVAL);

	/* The socket file: no positions, an empty read stops short of the
	 * family, an empty write reaches it, with the record end on a
	 * sequenced-packet socket. */
	KT_EXPECT_EQ(sys_pread64((unsigned int)fd, kt_user(buf), 4, 1), -ESPIPE);
	KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user(buf), 0), 0);
	KT_EXPECT_EQ(rec.recvs, 0);
	KT_EXPECT_EQ(sys_read((unsigned int)fd, kt_user(buf), 4), 0);
	KT_EXPECT_EQ(rec.recvs, 1);
	rec.sends = 0;
	KT_EXPECT_EQ(sys_write((unsigned int)fd, kt_user(buf), 0), 0);
	KT_EXPECT_EQ(rec.sends, 1);
	KT_EXPECT_EQ(rec.send_flags, (unsigned int)MSG_EOR);
	KT_EXPECT_EQ(sys_lseek((unsigned int)fd, 0, 0), -ESPIPE);

	/* The family does not know the command: the device layer is asked,
	 * and it reads its request from the (here missing) argument. */
	KT_EXPECT_EQ(SyS_ioctl((unsigned int)fd, 0x8927, 0), -EFAULT);
	/* Owner commands are the socket layer's own. */
	KT_EXPECT_EQ(SyS_ioctl((unsigned int)fd, 0x8901, (unsigned long)kt_user(&len)), 0);

	kst_end(&k);
	KT_EXPECT_EQ(rec.releases, 1);
}

/* The name and attributes of a socket file: socket:[inode], the creator
 * protocol's name as "system.sockprotoname" with its zero byte, ERANGE
 * for a short buffer, "security." attributes refused with EAGAIN. */
KST_IN_TASK(socket_file_name_and_attributes)
{
	struct kst_env k;
	char want[32], buf[64];
	const struct xattr_handler **h;
	struct dentry *d;
	struct file *f;
	char *p;
	int fd;

	if (!kst_begin(__kst_ctx, &k, SOCK_DGRAM))
		return;
	fd = k.fd;
	f = kt_fd_file(fd);
	d = f->f_path.dentry;

	snprintf(want, sizeof(want), "socket:[%lu]", file_inode(f)->i_ino);
	p = d_path(&f->f_path, buf, sizeof(buf));
	if (KT_EXPECT(!IS_ERR(p)))
		KT_EXPECT_STREQ(p, want);
	KT_EXPECT(S_ISSOCK(file_inode(f)->i_mode));
	KT_EXPECT_EQ(file_inode(f)->i_sb->s_magic, (unsigned long)SOCKFS_MAGIC);

	h = file_inode(f)->i_sb->s_xattr;
	if (KT_EXPECT(h && h[0] && h[1])) {
		KT_EXPECT_STREQ(h[0]->name, "system.sockprotoname");
		KT_EXPECT_EQ(h[0]->get(h[0], d, d_inode(d), "", nullptr, 0), 4);
		memset(buf, 0x55, sizeof(buf));
		KT_EXPECT_EQ(h[0]->get(h[0], d, d_inode(d), "", buf, sizeof(buf)), 4);
		KT_EXPECT(!memcmp(buf, "KST", 4));
		KT_EXPECT_EQ(h[0]->get(h[0], d, d_inode(d), "", buf, 3), -ERANGE);
		KT_EXPECT_EQ(h[1]->set(h[1], d, d_inode(d), "x", "v", 1, 0), -EAGAIN);
	}
	KT_EXPECT_EQ(d_inode(d)->i_op->listxattr(d, nullptr, 0), 21);
	KT_EXPECT_EQ(d_inode(d)->i_op->listxattr(d, buf, 20), -ERANGE);
	KT_EXPECT_EQ(d_inode(d)->i_op->listxattr(d, buf, 21), 21);
	KT_EXPECT(!memcmp(buf, "system.sockprotoname", 21));
	kst_end(&k);
}

/* socketpair joins the two and installs both; a faulting array leaves
 * no descriptor behind and releases both sockets. */
KST_IN_TASK(socket_pair_installs_both_or_none)
{
	struct vfx_env e;
	int sv[2] = { -1, -1 };
	int probe;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT_EQ(sock_register(&kst_family), 0))
		goto out;
	memset(&rec, 0, sizeof(rec));
	KT_EXPECT_EQ(sys_socketpair(KST_FAMILY, SOCK_STREAM, 0, kt_user(sv)), 0);
	KT_EXPECT_EQ(rec.pairs, 1);
	if (KT_EXPECT(sv[0] >= 0 && sv[1] >= 0 && sv[0] != sv[1])) {
		KT_EXPECT(fd_socket(sv[0]) != fd_socket(sv[1]));
		kt_close(sv[0]);
		kt_close(sv[1]);
	}
	KT_EXPECT_EQ(rec.releases, 2);

	KT_EXPECT_EQ(sys_socketpair(KST_FAMILY, SOCK_STREAM, 0, nullptr), -EFAULT);
	/* The files made were put: their releases run as on the way out. */
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(rec.releases, 4);
	/* The lowest free number is the one the failed call had reserved. */
	probe = (int)SyS_open(kt_user("/"), O_RDONLY, 0);
	KT_EXPECT_EQ(probe, sv[0]);
	if (probe >= 0)
		kt_close(probe);
	sock_unregister(KST_FAMILY);
out:
	vfx_env_leave(&e);
}

/* Message headers: the name cut to 128 bytes, the vector and control
 * limits, the 32-bit flag refused from native callers, socket-level
 * control messages, and what recvmsg writes back.  The user's headers
 * hold plain pointers, as a program sees them; with the user-pointer
 * checks opened, kernel buffers serve. */
KST_IN_TASK(socket_message_headers)
{
	struct kst_env k;
	struct user_msghdr mh;
	struct iovec iov[2];
	u8 name[200], data[16];
	u64 ctl[8];
	struct cmsghdr *c = (struct cmsghdr *)ctl;
	int fd;

	if (!kst_begin(__kst_ctx, &k, SOCK_DGRAM))
		return;
	fd = k.fd;

	memset(name, 1, sizeof(name));
	iov[0] = { kt_user(data), 5 };
	iov[1] = { kt_user(data), 6 };
	mh = { name, 200, iov, 2, nullptr, 0, 0 };
	KT_EXPECT_EQ(sys_sendmsg(fd, kt_user(&mh), 0), 11);
	KT_EXPECT_EQ(rec.send_namelen, 128);
	KT_EXPECT_EQ(sys_sendmsg(fd, kt_user(&mh), MSG_CMSG_COMPAT), -EINVAL);
	mh.msg_namelen = -1;
	KT_EXPECT_EQ(sys_sendmsg(fd, kt_user(&mh), 0), -EINVAL);
	mh.msg_name = nullptr;
	KT_EXPECT_EQ(sys_sendmsg(fd, kt_user(&mh), 0), 11);
	KT_EXPECT_EQ(rec.send_namelen, -1);
	mh.msg_iovlen = 1025;
	KT_EXPECT_EQ(sys_sendmsg(fd, kt_user(&mh), 0), -EMSGSIZE);
	mh.msg_iovlen = 2;
	mh.msg_control = ctl;
	mh.msg_controllen = 1UL << 31;
	KT_EXPECT_EQ(sys_sendmsg(fd, kt_user(&mh), 0), -ENOBUFS);

	/* Socket-level control messages: a table of one message each. */
	{
		static const struct {
			int level, type;
			u64 len;
			u32 value;
			int want;
			u16 tsflags;
		} cm[] = {
			{ SOL_SOCKET, SO_TIMESTAMPING, 20, SOF_TIMESTAMPING_TX_SOFTWARE, 11, 0x2 },
			{ SOL_SOCKET, SO_TIMESTAMPING, 20, 0x4, -EINVAL, 0 },
			{ SOL_SOCKET, SO_TIMESTAMPING, 24, 0x2, -EINVAL, 0 },
			{ SOL_SOCKET, SO_MARK, 20, 7, 11, 0 },
			{ SOL_SOCKET, SCM_RIGHTS, 20, 0, 11, 0 },
			{ SOL_SOCKET, 99, 20, 0, -EINVAL, 0 },
			{ 6, 99, 20, 0, 11, 0 },
			{ SOL_SOCKET, SO_MARK, 15, 0, -EINVAL, 0 },
		};
		for (unsigned int i = 0; i < ARRAY_SIZE(cm); i++) {
			memset(ctl, 0, sizeof(ctl));
			c->cmsg_len = cm[i].len;
			c->cmsg_level = cm[i].level;
			c->cmsg_type = cm[i].type;
			memcpy(CMSG_DATA(c), &cm[i].value, 4);
			mh.msg_controllen = 24;
			KT_EXPECT_EQ(sys_sendmsg(fd, kt_user(&mh), 0), cm[i].want);
			if (cm[i].want > 0)
				KT_EXPECT_EQ(rec.sockc.tsflags, cm[i].tsflags);
		}
		KT_EXPECT_EQ(c->cmsg_type, SO_MARK);

		/* Setting the mark needs CAP_NET_ADMIN. */
		struct cred *nc = prepare_creds();

		if (KT_EXPECT(nc)) {
			const struct cred *old;

			cap_lower(&nc->cap_effective, CAP_NET_ADMIN);
			old = override_creds(nc);
			c->cmsg_len = 20;
			KT_EXPECT_EQ(sys_sendmsg(fd, kt_user(&mh), 0), -EPERM);
			revert_creds(old);
			put_cred(nc);
		}
		/* A large control area is copied into an allocation. */
		memset(ctl, 0, sizeof(ctl));
		c->cmsg_len = 20;
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SO_MARK;
		*(u32 *)CMSG_DATA(c) = 9;
		c = (struct cmsghdr *)&ctl[3];
		c->cmsg_len = 20;
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SO_TIMESTAMPING;
		*(u32 *)CMSG_DATA(c) = SOF_TIMESTAMPING_TX_ACK;
		mh.msg_controllen = 48;
		KT_EXPECT_EQ(sys_sendmsg(fd, kt_user(&mh), 0), 11);
		KT_EXPECT_EQ(rec.sockc.mark, 9U);
		KT_EXPECT_EQ(rec.sockc.tsflags, SOF_TIMESTAMPING_TX_ACK);
		c = (struct cmsghdr *)ctl;
	}

	/* recvmsg: no name pointer, no name length written; the flags and
	 * the control length always. */
	mh = { nullptr, 77, iov, 1, ctl, 64, 0x1234 };
	rec.recv_ret[0] = 3;
	rec.recv_next = 0;
	KT_EXPECT_EQ(sys_recvmsg(fd, kt_user(&mh), MSG_CMSG_CLOEXEC | MSG_PEEK), 3);
	KT_EXPECT_EQ(mh.msg_namelen, 77);
	KT_EXPECT_EQ(mh.msg_flags, (unsigned int)(MSG_CMSG_CLOEXEC | MSG_TRUNC));
	KT_EXPECT_EQ(mh.msg_controllen, 0UL);
	KT_EXPECT_EQ(rec.recv_flags_seen, (unsigned int)(MSG_CMSG_CLOEXEC | MSG_PEEK));
	mh.msg_name = name;
	mh.msg_namelen = 4;
	memset(name, 0, sizeof(name));
	KT_EXPECT_EQ(sys_recvmsg(fd, kt_user(&mh), 0), 0);
	KT_EXPECT_EQ(mh.msg_namelen, 16);
	KT_EXPECT(name[3] == 0x42 && name[4] == 0);
	KT_EXPECT_EQ(sys_recvmsg(fd, kt_user(&mh), MSG_CMSG_COMPAT), -EINVAL);

	kst_end(&k);
}

/* The batched calls: sendmmsg stops at the first failing entry and counts
 * what went, marking all but the last message as part of a batch;
 * recvmmsg keeps a late error other than EAGAIN for the next call. */
KST_IN_TASK(socket_batched_messages)
{
	struct kst_env k;
	struct mmsghdr mm[3];
	struct iovec iov = {};
	struct timespec ts;
	u8 data[8];
	int fd;

	if (!kst_begin(__kst_ctx, &k, SOCK_DGRAM))
		return;
	fd = k.fd;

	iov = { kt_user(data), 4 };
	memset(mm, 0, sizeof(mm));
	for (auto &m : mm) {
		m.msg_hdr.msg_iov = &iov;
		m.msg_hdr.msg_iovlen = 1;
		m.msg_len = 0xdead;
	}
	KT_EXPECT_EQ(sys_sendmmsg(fd, kt_user(mm), 3, 0), 3);
	KT_EXPECT_EQ(rec.sends, 3);
	KT_EXPECT_EQ(rec.send_flags, 0U);
	KT_EXPECT_EQ(mm[2].msg_len, 4U);
	KT_EXPECT_EQ(sys_sendmmsg(fd, kt_user(mm), 2, 0), 2);
	rec.sends = 0;
	mm[1].msg_hdr.msg_iovlen = 1025;
	mm[2].msg_len = 0xdead;
	KT_EXPECT_EQ(sys_sendmmsg(fd, kt_user(mm), 3, MSG_EOR), 1);
	KT_EXPECT_EQ(rec.sends, 1);
	KT_EXPECT_EQ(rec.send_flags, (unsigned int)(MSG_EOR | MSG_BATCH));
	KT_EXPECT_EQ(mm[2].msg_len, 0xdeadU);
	KT_EXPECT_EQ(sys_sendmmsg(fd, kt_user(&mm[1]), 1, 0), -EMSGSIZE);
	KT_EXPECT_EQ(sys_sendmmsg(fd, kt_user(mm), 0, 0), 0);
	KT_EXPECT_EQ(sys_sendmmsg(fd, kt_user(mm), 1, MSG_CMSG_COMPAT), -EINVAL);
	mm[1].msg_hdr.msg_iovlen = 1;

	ts = { 0, 1000000000 };
	KT_EXPECT_EQ(sys_recvmmsg(fd, kt_user(mm), 3, 0, kt_user(&ts)), -EINVAL);
	ts = { -1, 0 };
	KT_EXPECT_EQ(sys_recvmmsg(fd, kt_user(mm), 3, 0, kt_user(&ts)), -EINVAL);

	/* One message, then EAGAIN: one, and nothing kept. */
	rec.recv_next = 0;
	rec.recv_ret[0] = 2;
	rec.recv_ret[1] = -EAGAIN;
	KT_EXPECT_EQ(sys_recvmmsg(fd, kt_user(mm), 3, 0, nullptr), 1);
	KT_EXPECT_EQ(mm[0].msg_len, 2U);
	KT_EXPECT_EQ(fd_socket(fd)->sk->sk_err, 0);

	/* One message, then another error: one, and the error waits for the
	 * next call, which takes it. */
	rec.recv_next = 0;
	rec.recv_ret[0] = 2;
	rec.recv_ret[1] = -EIO;
	KT_EXPECT_EQ(sys_recvmmsg(fd, kt_user(mm), 3, 0, nullptr), 1);
	KT_EXPECT_EQ(fd_socket(fd)->sk->sk_err, EIO);
	rec.recvs = 0;
	KT_EXPECT_EQ(sys_recvmmsg(fd, kt_user(mm), 3, 0, nullptr), -EIO);
	KT_EXPECT_EQ(rec.recvs, 0);
	KT_EXPECT_EQ(fd_socket(fd)->sk->sk_err, 0);

	/* Wait-for-one: every message after the first is taken without
	 * waiting. */
	rec.recv_next = 0;
	rec.recv_ret[0] = 1;
	rec.recv_ret[1] = 1;
	rec.recv_ret[2] = 1;
	KT_EXPECT_EQ(sys_recvmmsg(fd, kt_user(mm), 3, MSG_WAITFORONE, nullptr), 3);
	KT_EXPECT_EQ(rec.recv_flags_seen, (unsigned int)MSG_DONTWAIT);

	kst_end(&k);
}

namespace {

int kst_getint(int fd, int opt, int *val)
{
	int len = sizeof(*val);
	int err = (int)sys_getsockopt(fd, SOL_SOCKET, opt, kt_user((char *)val), kt_user(&len));

	return err ? err : (len == sizeof(*val) ? 0 : -ERANGE);
}

int kst_setint(int fd, int opt, int val)
{
	return (int)sys_setsockopt(fd, SOL_SOCKET, opt, kt_user((char *)&val), sizeof(val));
}

/* Runs fn with CAP_NET_ADMIN, CAP_NET_RAW and CAP_SYS_ADMIN dropped. */
template <typename F> void kst_unprivileged(struct kselftest_ctx *__kst_ctx, F fn)
{
	struct cred *nc = prepare_creds();
	const struct cred *old;

	if (!KT_EXPECT(nc))
		return;
	cap_lower(&nc->cap_effective, CAP_NET_ADMIN);
	cap_lower(&nc->cap_effective, CAP_NET_RAW);
	cap_lower(&nc->cap_effective, CAP_SYS_ADMIN);
	old = override_creds(nc);
	fn();
	revert_creds(old);
	put_cred(nc);
}

} // namespace

/* SOL_SOCKET options: what each stores and reads back, the limits and
 * privileges they check, the time values in ticks, and the reading rules
 * (a short length copies that much; unknown names are refused). */
KST_IN_TASK(socket_level_options)
{
	static const struct {
		int opt, set, want;
	} ints[] = {
		{ SO_SNDBUF, 1000, SOCK_MIN_SNDBUF },
		{ SO_SNDBUF, 100000, 200000 },
		{ SO_RCVBUF, 3000, 6000 },
		{ SO_RCVBUF, 10, SOCK_MIN_RCVBUF },
		{ SO_RCVLOWAT, 0, 1 },
		{ SO_RCVLOWAT, -5, 2147483647 },
		{ SO_RCVLOWAT, 9, 9 },
		{ SO_KEEPALIVE, 7, 1 },
		{ SO_BROADCAST, 1, 1 },
		{ SO_DONTROUTE, 1, 1 },
		{ SO_OOBINLINE, 2, 1 },
		{ SO_REUSEADDR, 5, 1 },
		{ SO_REUSEPORT, 1, 1 },
		{ SO_PRIORITY, 6, 6 },
		{ SO_PASSCRED, 1, 1 },
		{ SO_PASSSEC, 1, 1 },
		{ SO_MARK, 77, 77 },
		{ SO_RXQ_OVFL, 1, 1 },
		{ SO_NOFCS, 1, 1 },
		{ SO_INCOMING_CPU, 3, 3 },
		{ SO_MAX_PACING_RATE, 1000, 1000 },
		{ SO_TIMESTAMPING, SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_RX_SOFTWARE, 0x88 },
	};
	struct kst_env k;
	struct sock_tv {
		s64 sec, usec;
	} tv;
	int v, len, fd;
	char big[16];
	struct sock *sk;

	if (!kst_begin(__kst_ctx, &k, SOCK_DGRAM))
		return;
	fd = k.fd;
	sk = fd_socket(fd)->sk;

	for (auto &t : ints) {
		v = -99;
		KT_EXPECT_EQ(kst_setint(fd, t.opt, t.set), 0);
		KT_EXPECT_EQ(kst_getint(fd, t.opt, &v), 0);
		KT_EXPECT_EQ(v, t.want);
	}
	KT_EXPECT(test_bit(SOCK_PASSCRED, &fd_socket(fd)->flags));
	KT_EXPECT(sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE));
	KT_EXPECT_EQ(sk->sk_tskey, 0U);
	KT_EXPECT_EQ(kst_setint(fd, SO_SNDBUF, -1), 0);
	KT_EXPECT_EQ(sk->sk_sndbuf, (int)(2 * sysctl_wmem_max));
	KT_EXPECT(sk->sk_userlocks & SOCK_SNDBUF_LOCK);
	KT_EXPECT_EQ(kst_setint(fd, SO_TIMESTAMPING, 0x1000), -EINVAL);
	KT_EXPECT_EQ(kst_setint(fd, SO_TIMESTAMPING, 0), 0);
	KT_EXPECT(!sock_flag(sk, SOCK_TIMESTAMPING_RX_SOFTWARE));

	/* Read-only values. */
	KT_EXPECT_EQ(kst_getint(fd, SO_TYPE, &v), 0);
	KT_EXPECT_EQ(v, SOCK_DGRAM);
	KT_EXPECT_EQ(kst_getint(fd, SO_DOMAIN, &v), 0);
	KT_EXPECT_EQ(v, KST_FAMILY);
	KT_EXPECT_EQ(kst_getint(fd, SO_SNDLOWAT, &v), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT_EQ(kst_getint(fd, SO_ACCEPTCONN, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(kst_getint(fd, SO_BPF_EXTENSIONS, &v), 0);
	KT_EXPECT_EQ(v, 64);
	KT_EXPECT_EQ(kst_setint(fd, SO_TYPE, 1), -ENOPROTOOPT);
	KT_EXPECT_EQ(kst_setint(fd, SO_ATTACH_FILTER, 1), -ENOPROTOOPT);
	KT_EXPECT_EQ(kst_getint(fd, SO_ATTACH_BPF, &v), -ENOPROTOOPT);
	KT_EXPECT_EQ(kst_getint(fd, 0, &v), -ENOPROTOOPT);
	KT_EXPECT_EQ(kst_setint(fd, SO_PEEK_OFF, 4), -EOPNOTSUPP);
	KT_EXPECT_EQ(kst_getint(fd, SO_PEEK_OFF, &v), -EOPNOTSUPP);

	/* SO_ERROR takes the pending error, then the soft one. */
	sk->sk_err = EPIPE;
	sk->sk_err_soft = EIO;
	KT_EXPECT_EQ(kst_getint(fd, SO_ERROR, &v), 0);
	KT_EXPECT_EQ(v, EPIPE);
	KT_EXPECT_EQ(kst_getint(fd, SO_ERROR, &v), 0);
	KT_EXPECT_EQ(v, EIO);
	KT_EXPECT_EQ(kst_getint(fd, SO_ERROR, &v), 0);
	KT_EXPECT_EQ(v, 0);

	/* Short reads and lengths. */
	len = 2;
	memset(big, 0x77, sizeof(big));
	KT_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_SNDBUF, kt_user(big), kt_user(&len)), 0);
	KT_EXPECT_EQ(len, 2);
	KT_EXPECT(big[2] == 0x77);
	len = -1;
	KT_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_SNDBUF, kt_user(big), kt_user(&len)), -EINVAL);
	KT_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_SNDBUF, kt_user(big), 3), -EINVAL);

	/* Linger: 8 bytes both ways, seconds kept as ticks. */
	{
		int ling[2] = { 1, 3 };

		KT_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_LINGER, kt_user((char *)ling), 4),
			     -EINVAL);
		KT_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_LINGER, kt_user((char *)ling), 8), 0);
		KT_EXPECT(sock_flag(sk, SOCK_LINGER));
		KT_EXPECT_EQ(sk->sk_lingertime, 750UL);
		memset(ling, 0, sizeof(ling));
		len = 64;
		KT_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_LINGER, kt_user((char *)ling),
					    kt_user(&len)), 0);
		KT_EXPECT_EQ(len, 8);
		KT_EXPECT(ling[0] == 1 && ling[1] == 3);
	}

	/* Time-outs in ticks of 4 ms, rounded up. */
	{
		static const struct {
			s64 sec, usec;
			int err;
			s64 got_sec, got_usec;
		} tt[] = {
			{ 1, 1, 0, 1, 4000 },
			{ 0, 0, 0, 0, 0 },
			{ 2, 500000, 0, 2, 500000 },
			{ -1, 0, 0, 0, 0 },
			{ 0, 1000000, -EDOM, 0, 0 },
			{ 0, -1, -EDOM, 0, 0 },
		};
		for (auto &t : tt) {
			tv = { t.sec, t.usec };
			KT_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, kt_user((char *)&tv),
						    sizeof(tv)), t.err);
			if (t.err)
				continue;
			tv = { 7, 7 };
			len = sizeof(tv);
			KT_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, kt_user((char *)&tv),
						    kt_user(&len)), 0);
			KT_EXPECT(tv.sec == t.got_sec && tv.usec == t.got_usec);
		}
		/* A negative time means no waiting at all. */
		KT_EXPECT_EQ(sk->sk_rcvtimeo, 0L);
		KT_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, kt_user((char *)&tv), 8),
			     -EINVAL);
	}

	/* A locked filter stays locked. */
	KT_EXPECT_EQ(kst_setint(fd, SO_LOCK_FILTER, 1), 0);
	KT_EXPECT_EQ(kst_setint(fd, SO_LOCK_FILTER, 0), -EPERM);
	KT_EXPECT_EQ(kst_setint(fd, SO_LOCK_FILTER, 1), 0);

	/* Receive stamps: microseconds and nanoseconds exclude each other. */
	KT_EXPECT_EQ(kst_setint(fd, SO_TIMESTAMPNS, 1), 0);
	KT_EXPECT_EQ(kst_getint(fd, SO_TIMESTAMP, &v), 0);
	KT_EXPECT_EQ(v, 0);
	KT_EXPECT_EQ(kst_setint(fd, SO_TIMESTAMP, 1), 0);
	KT_EXPECT_EQ(kst_getint(fd, SO_TIMESTAMP, &v), 0);
	KT_EXPECT_EQ(v, 1);
	KT_EXPECT(sock_flag(sk, SOCK_TIMESTAMP));

	/* No interface exists: only the empty name binds (to none). */
	KT_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kt_user((char *)"eth0"), 5),
		     -ENODEV);
	KT_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kt_user((char *)""), 1), 0);
	len = 16;
	KT_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kt_user(big), kt_user(&len)),
		     0);
	KT_EXPECT_EQ(len, 0);

	/* No peer: no credentials. */
	{
		u32 cred[3] = { 9, 9, 9 };

		len = 12;
		KT_EXPECT_EQ(sys_getsockopt(fd, SOL_SOCKET, SO_PEERCRED, kt_user((char *)cred),
					    kt_user(&len)), 0);
		KT_EXPECT(cred[0] == 0 && cred[1] == 0xffffffffU && cred[2] == 0xffffffffU);
	}

	/* The privileged settings. */
	kst_unprivileged(__kst_ctx, [&] {
		KT_EXPECT_EQ(kst_setint(fd, SO_MARK, 1), -EPERM);
		KT_EXPECT_EQ(kst_setint(fd, SO_PRIORITY, 7), -EPERM);
		KT_EXPECT_EQ(kst_setint(fd, SO_PRIORITY, 0), 0);
		KT_EXPECT_EQ(kst_setint(fd, SO_DEBUG, 1), -EACCES);
		KT_EXPECT_EQ(kst_setint(fd, SO_DEBUG, 0), 0);
		KT_EXPECT_EQ(kst_setint(fd, SO_SNDBUFFORCE, 1), -EPERM);
		KT_EXPECT_EQ(kst_setint(fd, SO_BUSY_POLL, 10), -EPERM);
		KT_EXPECT_EQ(sys_setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, kt_user((char *)""), 1),
			     -EPERM);
	});
	KT_EXPECT_EQ(kst_setint(fd, SO_BUSY_POLL, -1), -EINVAL);
	KT_EXPECT_EQ(kst_setint(fd, SO_BUSY_POLL, 10), 0);
	KT_EXPECT_EQ(kst_setint(fd, SO_SNDBUFFORCE, -3), 0);
	KT_EXPECT_EQ(sk->sk_sndbuf, SOCK_MIN_SNDBUF);
	KT_EXPECT_EQ(kst_setint(fd, SO_RCVBUFFORCE, 5000), 0);
	KT_EXPECT_EQ(sk->sk_rcvbuf, 10000);

	/* The last packet's time: none yet, then the time of asking for a
	 * packet that came unstamped. */
	{
		struct sock_tv stamp = {};

		sk->sk_stamp = -1000000000LL;
		KT_EXPECT_EQ(sock_get_timestamp(sk, kt_user(&stamp)), -ENOENT);
		sk->sk_stamp = 0;
		KT_EXPECT_EQ(sock_get_timestamp(sk, kt_user(&stamp)), 0);
		KT_EXPECT(stamp.sec > 0);
		KT_EXPECT(sk->sk_stamp != 0);
	}
	{
		u8 tx = 0x80;

		__sock_tx_timestamp(SOF_TIMESTAMPING_TX_HARDWARE | SOF_TIMESTAMPING_TX_SCHED |
					    SOF_TIMESTAMPING_RX_SOFTWARE, &tx);
		KT_EXPECT_EQ(tx, 0x80 | SKBTX_HW_TSTAMP | SKBTX_SCHED_TSTAMP);
	}

	kst_end(&k);
}

namespace {

struct sk_buff *kst_dgram(struct sock *sk, const char *text, unsigned int len)
{
	struct sk_buff *skb = alloc_skb(len ? len : 1, GFP_KERNEL);

	if (skb) {
		memcpy(skb_put(skb, len), text, len);
		skb_queue_tail(&sk->sk_receive_queue, skb);
	}
	return skb;
}

/* A kernel socket of the recording family, for the datagram helpers. */
struct socket *kst_kernel_socket(struct kselftest_ctx *__kst_ctx, int type)
{
	struct socket *sock = nullptr;

	if (!KT_EXPECT_EQ(sock_register(&kst_family), 0))
		return nullptr;
	if (!KT_EXPECT_EQ(sock_create_kern(&init_net, KST_FAMILY, type, 0, &sock), 0)) {
		sock_unregister(KST_FAMILY);
		return nullptr;
	}
	return sock;
}

void kst_kernel_socket_end(struct socket *sock)
{
	sock_release(sock);
	sock_unregister(KST_FAMILY);
}

} // namespace

/* Taking datagrams: peeking walks the queue by offset and takes a
 * zero-length datagram once; a plain read unlinks; an empty queue, a
 * pending error and a shut receive side each end the read their way. */
KSELFTEST(socket_datagram_receive)
{
	struct socket *sock = kst_kernel_socket(__kst_ctx, SOCK_DGRAM);
	struct sk_buff *a, *b, *c, *skb;
	struct sock *sk;
	int peeked, off, err;

	if (!sock)
		return;
	sk = sock->sk;
	a = kst_dgram(sk, "", 0);
	b = kst_dgram(sk, "hello", 5);
	c = kst_dgram(sk, "world!", 6);
	if (!KT_EXPECT(a && b && c))
		goto out;

	off = 0;
	skb = __skb_recv_datagram(sk, MSG_PEEK | MSG_DONTWAIT, &peeked, &off, &err);
	KT_EXPECT(skb == a);
	KT_EXPECT_EQ(off, 0);
	if (skb)
		kfree_skb(skb);
	/* Peeked once, the empty datagram is passed over at offset 0. */
	off = 0;
	skb = __skb_recv_datagram(sk, MSG_PEEK | MSG_DONTWAIT, &peeked, &off, &err);
	KT_EXPECT(skb == b);
	if (skb)
		kfree_skb(skb);
	off = 7;
	skb = __skb_recv_datagram(sk, MSG_PEEK | MSG_DONTWAIT, &peeked, &off, &err);
	KT_EXPECT(skb == c);
	KT_EXPECT_EQ(off, 2);
	if (skb)
		kfree_skb(skb);
	off = 11;
	KT_EXPECT(!__skb_recv_datagram(sk, MSG_PEEK | MSG_DONTWAIT, &peeked, &off, &err));
	KT_EXPECT_EQ(err, -EAGAIN);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_receive_queue), 3U);

	/* A peeked buffer that another reader took is still freed. */
	skb_get(c);
	KT_EXPECT_EQ(skb_kill_datagram(sk, c, MSG_PEEK), -ENOENT);
	KT_EXPECT_EQ(sk->sk_drops.read(), 1);

	skb = skb_recv_datagram(sk, 0, 1, &err);
	KT_EXPECT(skb == a);
	if (skb)
		skb_free_datagram(sk, skb);
	skb = skb_recv_datagram(sk, 0, 1, &err);
	KT_EXPECT(skb == b);
	if (skb)
		skb_free_datagram(sk, skb);
	skb = skb_recv_datagram(sk, MSG_PEEK, 1, &err);
	KT_EXPECT(skb == c);
	if (skb) {
		KT_EXPECT_EQ(skb_kill_datagram(sk, skb, MSG_PEEK), 0);
		KT_EXPECT_EQ(sk->sk_drops.read(), 2);
	}
	KT_EXPECT(skb_queue_empty(&sk->sk_receive_queue));

	/* A pending error is reported once. */
	sk->sk_err = ECONNREFUSED;
	KT_EXPECT(!skb_recv_datagram(sk, 0, 1, &err));
	KT_EXPECT_EQ(err, -ECONNREFUSED);
	KT_EXPECT(!skb_recv_datagram(sk, 0, 1, &err));
	KT_EXPECT_EQ(err, -EAGAIN);

	/* With the receive side shut, a waiting read ends without error. */
	sk->sk_shutdown |= RCV_SHUTDOWN;
	sk->sk_rcvtimeo = 1000;
	KT_EXPECT(!skb_recv_datagram(sk, 0, 0, &err));
	KT_EXPECT_EQ(err, 0);
out:
	kst_kernel_socket_end(sock);
}

/* Copies: truncation into a short buffer is no fault, a length past the
 * buffer is; the walk covers page fragments; the checksumming copy
 * accepts a correct sum and refuses a corrupted one; the poll mask. */
KSELFTEST(socket_datagram_copy_and_poll)
{
	struct socket *sock = kst_kernel_socket(__kst_ctx, SOCK_DGRAM);
	struct sk_buff *skb;
	struct page *page;
	struct iov_iter it;
	struct kvec kv;
	struct msghdr msg = {};
	char out[32], *p;
	struct sock *sk;
	__wsum sum;

	if (!sock)
		return;
	sk = sock->sk;
	skb = alloc_skb(16, GFP_KERNEL);
	page = alloc_page(GFP_KERNEL);
	if (!KT_EXPECT(skb && page)) {
		kfree_skb(skb);
		if (page)
			__free_page(page);
		goto out;
	}
	memcpy(skb_put(skb, 4), "head", 4);
	p = (char *)kmap(page);
	memcpy(p + 100, "fragment", 8);
	kunmap(page);
	skb_fill_page_desc(skb, 0, page, 100, 8);
	skb->len += 8;
	skb->data_len += 8;

	memset(out, 0, sizeof(out));
	kv = { out, sizeof(out) };
	iov_iter_kvec(&it, READ | ITER_KVEC, &kv, 1, sizeof(out));
	KT_EXPECT_EQ(skb_copy_datagram_iter(skb, 0, &it, 12), 0);
	KT_EXPECT(!memcmp(out, "headfragment", 12));
	KT_EXPECT_EQ(iov_iter_count(&it), sizeof(out) - 12);

	memset(out, 0, sizeof(out));
	kv = { out, 6 };
	iov_iter_kvec(&it, READ | ITER_KVEC, &kv, 1, 6);
	KT_EXPECT_EQ(skb_copy_datagram_iter(skb, 2, &it, 10), 0);
	KT_EXPECT(!memcmp(out, "adfrag", 6));

	kv = { out, sizeof(out) };
	iov_iter_kvec(&it, READ | ITER_KVEC, &kv, 1, sizeof(out));
	KT_EXPECT_EQ(skb_copy_datagram_iter(skb, 4, &it, 9), -EFAULT);

	kv = { (void *)"HEADFRAG", 8 };
	iov_iter_kvec(&it, WRITE | ITER_KVEC, &kv, 1, 8);
	KT_EXPECT_EQ(skb_copy_datagram_from_iter(skb, 2, &it, 8), 0);
	p = (char *)kmap(page);
	KT_EXPECT(!memcmp(skb->data, "heHE", 4) && !memcmp(p + 100, "ADFRAGnt", 8));
	kunmap(page);

	/* A sum that folds to zero over the whole buffer is correct. */
	{
		u8 all[12];

		KT_EXPECT_EQ(skb_copy_bits(skb, 0, all, 12), 0);
		sum = csum_partial(all, 12, 0);
	}
	skb->csum = ~sum;
	skb->ip_summed = CHECKSUM_NONE;
	kv = { out, sizeof(out) };
	iov_iter_kvec(&msg.msg_iter, READ | ITER_KVEC, &kv, 1, sizeof(out));
	KT_EXPECT_EQ(skb_copy_and_csum_datagram_msg(skb, 4, &msg), 0);
	KT_EXPECT(!memcmp(out, "ADFRAGnt", 8));
	skb->data[0] ^= 1;
	iov_iter_kvec(&msg.msg_iter, READ | ITER_KVEC, &kv, 1, sizeof(out));
	KT_EXPECT_EQ(skb_copy_and_csum_datagram_msg(skb, 4, &msg), -EINVAL);
	kfree_skb(skb);

	KT_EXPECT_EQ(datagram_poll(nullptr, sock, nullptr), POLLOUT | POLLWRNORM | POLLWRBAND);
	kst_dgram(sk, "x", 1);
	sk->sk_err = EIO;
	KT_EXPECT_EQ(datagram_poll(nullptr, sock, nullptr),
		     POLLIN | POLLRDNORM | POLLERR | POLLOUT | POLLWRNORM | POLLWRBAND);
	sk->sk_err = 0;
	sk->sk_shutdown = SHUTDOWN_MASK;
	KT_EXPECT_EQ(datagram_poll(nullptr, sock, nullptr) & (POLLHUP | POLLRDHUP),
		     (unsigned int)(POLLHUP | POLLRDHUP));
	/* A connection still being set up is never writable. */
	sk->sk_shutdown = 0;
	sk->sk_type = SOCK_SEQPACKET;
	sk->sk_state = TCP_SYN_SENT;
	KT_EXPECT_EQ(datagram_poll(nullptr, sock, nullptr), POLLIN | POLLRDNORM);
	sk->sk_state = TCP_CLOSE;
	KT_EXPECT(datagram_poll(nullptr, sock, nullptr) & POLLHUP);
	skb_queue_purge(&sk->sk_receive_queue);
out:
	kst_kernel_socket_end(sock);
}

namespace {

/* Only its family matters to the parser of a send's control data. */
const struct proto_ops kst_local_ops = {
	.family = AF_UNIX,
};

/* Writes one control message at *pos of buf; returns its space. */
size_t kst_cmsg(u8 *buf, size_t pos, u64 len, int level, int type, const void *data,
		size_t dlen)
{
	struct cmsghdr *c = (struct cmsghdr *)(buf + pos);

	c->cmsg_len = len;
	c->cmsg_level = level;
	c->cmsg_type = type;
	memcpy(CMSG_DATA(c), data, dlen);
	return CMSG_SPACE(dlen);
}

int kst_scm(struct socket *sock, u8 *buf, size_t len, struct scm_cookie *scm)
{
	struct msghdr msg = {};

	msg.msg_control = buf;
	msg.msg_controllen = len;
	memset(scm, 0, sizeof(*scm));
	return __scm_send(sock, &msg, scm);
}

} // namespace

/* Parsing a send's rights and credentials: the file limit per list, the
 * family check, descriptors that are not open, the credentials a sender
 * may claim, and skipped and refused messages.  Every refusal leaves the
 * cookie released. */
KST_IN_TASK(socket_scm_send_rights_and_credentials)
{
	static u8 buf[2 * CMSG_SPACE(254 * sizeof(int))] __aligned(8);
	static int fds[254];
	struct socket local = {}, other = {};
	struct scm_cookie scm;
	struct vfx_env e;
	struct file *f;
	long base;
	size_t pos;
	int fd;

	local.ops = &kst_local_ops;
	other.ops = &kst_ops;
	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	fd = (int)SyS_open(kt_user("/"), O_RDONLY, 0);
	if (!KT_EXPECT(fd >= 0))
		goto out;
	f = kt_fd_file(fd);
	base = file_count(f);
	for (int &x : fds)
		x = fd;

	kst_cmsg(buf, 0, CMSG_LEN(253 * sizeof(int)), SOL_SOCKET, SCM_RIGHTS, fds, 253 * sizeof(int));
	KT_EXPECT_EQ(kst_scm(&local, buf, CMSG_SPACE(253 * sizeof(int)), &scm), 0);
	if (KT_EXPECT(scm.fp)) {
		KT_EXPECT_EQ(scm.fp->count, 253);
		KT_EXPECT_EQ(file_count(f), base + 253);
		__scm_destroy(&scm);
	}
	KT_EXPECT_EQ(file_count(f), base);

	kst_cmsg(buf, 0, CMSG_LEN(254 * sizeof(int)), SOL_SOCKET, SCM_RIGHTS, fds, 254 * sizeof(int));
	KT_EXPECT_EQ(kst_scm(&local, buf, CMSG_SPACE(254 * sizeof(int)), &scm), -EINVAL);
	KT_EXPECT(!scm.fp);

	/* Two lists of 200 overflow one list. */
	pos = kst_cmsg(buf, 0, CMSG_LEN(200 * sizeof(int)), SOL_SOCKET, SCM_RIGHTS, fds,
		       200 * sizeof(int));
	pos += kst_cmsg(buf, pos, CMSG_LEN(200 * sizeof(int)), SOL_SOCKET, SCM_RIGHTS, fds,
			200 * sizeof(int));
	KT_EXPECT_EQ(kst_scm(&local, buf, pos, &scm), -EINVAL);
	KT_EXPECT(!scm.fp);
	KT_EXPECT_EQ(file_count(f), base);

	/* Files ride only on local sockets; a closed descriptor fails. */
	kst_cmsg(buf, 0, CMSG_LEN(sizeof(int)), SOL_SOCKET, SCM_RIGHTS, fds, sizeof(int));
	KT_EXPECT_EQ(kst_scm(&other, buf, CMSG_SPACE(sizeof(int)), &scm), -EINVAL);
	{
		int two[2] = { fd, fd + 50 };

		kst_cmsg(buf, 0, CMSG_LEN(sizeof(two)), SOL_SOCKET, SCM_RIGHTS, two, sizeof(two));
		KT_EXPECT_EQ(kst_scm(&local, buf, CMSG_SPACE(sizeof(two)), &scm), -EBADF);
		KT_EXPECT(!scm.fp);
		KT_EXPECT_EQ(file_count(f), base);
	}

	/* Credentials. */
	{
		struct ucred uc = { 1, 0, 0 };
		struct ucred other_pid = { 1, 0, 0 };
		struct ucred bad_id = { uc.pid, 0xffffffffU, 0 };

		kst_cmsg(buf, 0, CMSG_LEN(sizeof(uc)), SOL_SOCKET, SCM_CREDENTIALS, &uc, sizeof(uc));
		KT_EXPECT_EQ(kst_scm(&local, buf, CMSG_SPACE(sizeof(uc)), &scm), 0);
		/* Another process's pid, claimed with CAP_SYS_ADMIN. */
		KT_EXPECT_EQ(scm.creds.pid, uc.pid);
		KT_EXPECT(scm.pid && pid_vnr(scm.pid) == 1);
		scm_destroy(&scm);
		/* Padded to 32 bytes: only the exact length is accepted. */
		kst_cmsg(buf, 0, 32, SOL_SOCKET, SCM_CREDENTIALS, &uc, sizeof(uc));
		KT_EXPECT_EQ(kst_scm(&local, buf, 32, &scm), -EINVAL);
		kst_cmsg(buf, 0, CMSG_LEN(sizeof(uc)), SOL_SOCKET, SCM_CREDENTIALS, &bad_id,
			 sizeof(uc));
		KT_EXPECT_EQ(kst_scm(&local, buf, CMSG_SPACE(sizeof(uc)), &scm), -EINVAL);
		kst_cmsg(buf, 0, CMSG_LEN(sizeof(uc)), SOL_SOCKET, SCM_CREDENTIALS, &other_pid,
			 sizeof(uc));
		kst_unprivileged(__kst_ctx, [&] {
			KT_EXPECT_EQ(kst_scm(&local, buf, CMSG_SPACE(sizeof(uc)), &scm), -EPERM);
			KT_EXPECT(!scm.pid);
		});
	}

	/* Other levels are left to the protocol; other types are refused. */
	pos = kst_cmsg(buf, 0, CMSG_LEN(4), 41, 99, fds, 4);
	KT_EXPECT_EQ(kst_scm(&local, buf, pos, &scm), 0);
	kst_cmsg(buf, 0, CMSG_LEN(4), SOL_SOCKET, 3, fds, 4);
	KT_EXPECT_EQ(kst_scm(&local, buf, pos, &scm), -EINVAL);
	kst_cmsg(buf, 0, 15, SOL_SOCKET, SCM_RIGHTS, fds, 4);
	KT_EXPECT_EQ(kst_scm(&local, buf, pos, &scm), -EINVAL);
	kst_cmsg(buf, 0, pos + 1, SOL_SOCKET, SCM_RIGHTS, fds, 4);
	KT_EXPECT_EQ(kst_scm(&local, buf, pos, &scm), -EINVAL);

	kt_close(fd);
out:
	vfx_env_leave(&e);
}

/* The receive side: a truncated control message, and passed files into
 * room for fewer. */
KST_IN_TASK(socket_scm_receive)
{
	u8 cbuf[64] __aligned(8);
	struct cmsghdr *c = (struct cmsghdr *)cbuf;
	struct socket local = {};
	struct scm_cookie scm;
	struct msghdr msg = {};
	struct vfx_env e;
	struct file *f;
	u64 data = 0x1122334455667788ULL;
	int fds[3], fd;
	long base;

	local.ops = &kst_local_ops;
	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	memset(cbuf, 0, sizeof(cbuf));
	msg.msg_control = cbuf;
	msg.msg_controllen = 20;
	KT_EXPECT_EQ(put_cmsg(&msg, SOL_SOCKET, SO_MARK, 8, &data), 0);
	KT_EXPECT_EQ(c->cmsg_len, 20UL);
	KT_EXPECT(!memcmp(CMSG_DATA(c), &data, 4) && cbuf[20] == 0);
	KT_EXPECT(msg.msg_flags & MSG_CTRUNC);
	KT_EXPECT_EQ(msg.msg_controllen, 0UL);
	msg.msg_flags = 0;
	KT_EXPECT_EQ(put_cmsg(&msg, SOL_SOCKET, SO_MARK, 8, &data), 0);
	KT_EXPECT(msg.msg_flags & MSG_CTRUNC);

	msg.msg_control = cbuf;
	msg.msg_controllen = sizeof(cbuf);
	msg.msg_flags = 0;
	KT_EXPECT_EQ(put_cmsg(&msg, SOL_SOCKET, SO_MARK, 4, &data), 0);
	KT_EXPECT_EQ(msg.msg_controllen, sizeof(cbuf) - 24);
	KT_EXPECT(!(msg.msg_flags & MSG_CTRUNC));

	fd = (int)SyS_open(kt_user("/"), O_RDONLY, 0);
	if (!KT_EXPECT(fd >= 0))
		goto out;
	f = kt_fd_file(fd);
	base = file_count(f);
	fds[0] = fds[1] = fds[2] = fd;
	kst_cmsg(cbuf, 0, CMSG_LEN(sizeof(fds)), SOL_SOCKET, SCM_RIGHTS, fds, sizeof(fds));
	KT_EXPECT_EQ(kst_scm(&local, cbuf, CMSG_SPACE(sizeof(fds)), &scm), 0);
	KT_EXPECT_EQ(file_count(f), base + 3);

	memset(cbuf, 0, sizeof(cbuf));
	msg.msg_control = cbuf;
	msg.msg_controllen = 16 + 8;
	msg.msg_flags = MSG_CMSG_CLOEXEC;
	scm_detach_fds(&msg, &scm);
	KT_EXPECT(!scm.fp);
	KT_EXPECT(msg.msg_flags & MSG_CTRUNC);
	KT_EXPECT_EQ(c->cmsg_len, CMSG_LEN(8));
	KT_EXPECT_EQ(c->cmsg_type, SCM_RIGHTS);
	KT_EXPECT_EQ(msg.msg_controllen, 0UL);
	/* Two new descriptors, close-on-exec; the third file is dropped. */
	KT_EXPECT_EQ(file_count(f), base + 2);
	{
		int *got = (int *)CMSG_DATA(c);

		KT_EXPECT(kt_fd_file(got[0]) == f && kt_fd_file(got[1]) == f);
		KT_EXPECT(get_close_on_exec((unsigned int)got[0]));
		kt_close(got[0]);
		kt_close(got[1]);
	}
	KT_EXPECT_EQ(file_count(f), base);
	kt_close(fd);
out:
	vfx_env_leave(&e);
}

/* Arbitrary control buffers: whatever the bytes, the parser answers 0 or
 * an error, leaves a released cookie on an error, and every file
 * reference it took goes back with the cookie. */
KST_IN_TASK(socket_scm_send_random_buffers)
{
	static u8 buf[256] __aligned(8);
	struct socket local = {};
	struct scm_cookie scm;
	struct vfx_env e;
	struct rnd_state rs;
	struct file *f;
	long base;
	int fd, ok = 0, failed = 0;

	local.ops = &kst_local_ops;
	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	fd = (int)SyS_open(kt_user("/"), O_RDONLY, 0);
	if (!KT_EXPECT(fd >= 0))
		goto out;
	f = kt_fd_file(fd);
	base = file_count(f);
	prandom_seed_state(&rs, 0x5c3f00dULL);
	for (int round = 0; round < 4000; round++) {
		size_t len = prandom_u32_state(&rs) % sizeof(buf);
		size_t pos = 0;
		int err;

		prandom_bytes_state(&rs, buf, sizeof(buf));
		/* Mostly well-formed headers, so that the walk goes deep. */
		while (pos + sizeof(struct cmsghdr) <= len && (prandom_u32_state(&rs) & 7)) {
			struct cmsghdr *c = (struct cmsghdr *)(buf + pos);
			u32 r = prandom_u32_state(&rs);
			size_t dlen = r % 48;

			c->cmsg_len = (r & 0x100) ? (u64)(r >> 12) : CMSG_LEN(dlen);
			c->cmsg_level = (r & 0x200) ? (int)(r >> 20) : SOL_SOCKET;
			c->cmsg_type = (int)((r >> 10) & 3);
			if (c->cmsg_type == SCM_RIGHTS)
				for (size_t i = 0; i + 4 <= dlen && pos + 16 + i + 4 <= sizeof(buf); i += 4)
					*(int *)(buf + pos + 16 + i) = (r & 0x400) ? fd : (int)(r >> 16);
			pos += CMSG_SPACE(dlen);
		}
		err = kst_scm(&local, buf, len, &scm);
		if (err) {
			failed++;
			KT_EXPECT(err == -EINVAL || err == -EBADF || err == -EPERM || err == -ESRCH);
			KT_EXPECT(!scm.fp && !scm.pid);
		} else {
			ok++;
			KT_EXPECT(!scm.fp || (scm.fp->count > 0 && scm.fp->count <= SCM_MAX_FD));
			scm_destroy(&scm);
		}
		if (file_count(f) != base) {
			KT_EXPECT_EQ(file_count(f), base);
			break;
		}
	}
	KT_EXPECT(ok > 0 && failed > 0);
	kt_close(fd);
out:
	vfx_env_leave(&e);
}

/* The error queue: reports keep sk_err in step with the next one, a full
 * receive buffer drops them, transmit stamps honour the data rule and the
 * identifiers, and the error-queue read hands the record over as a
 * control message beside the stamps a receiver asked for. */
KST_IN_TASK(socket_error_queue_and_stamps)
{
	u8 cbuf[128] __aligned(8);
	char data[16];
	struct cmsghdr *c = (struct cmsghdr *)cbuf;
	struct socket *sock;
	struct sk_buff *skb, *orig;
	struct msghdr msg = {};
	struct vfx_env e;
	struct kvec kv;
	struct sock *sk;
	int saved_allow = sysctl_tstamp_allow_data;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	sock = kst_kernel_socket(__kst_ctx, SOCK_DGRAM);
	if (!sock)
		goto out;
	sk = sock->sk;

	/* Two reports: taking the first raises the second's error. */
	for (int i = 0; i < 2; i++) {
		skb = alloc_skb(8, GFP_KERNEL);
		if (!KT_EXPECT(skb))
			goto out_sock;
		memset(SKB_EXT_ERR(skb), 0, sizeof(struct sock_exterr_skb));
		SKB_EXT_ERR(skb)->ee.ee_errno = ENOMSG;
		KT_EXPECT_EQ(sock_queue_err_skb(sk, skb), 0);
	}
	KT_EXPECT(sk->sk_rmem_alloc.read() > 0);
	skb = sock_dequeue_err_skb(sk);
	KT_EXPECT_EQ(sk->sk_err, ENOMSG);
	kfree_skb(skb);
	skb = sock_dequeue_err_skb(sk);
	KT_EXPECT_EQ(sk->sk_err, 0);
	kfree_skb(skb);
	KT_EXPECT_EQ(sk->sk_rmem_alloc.read(), 0);
	KT_EXPECT(!sock_dequeue_err_skb(sk));

	/* Transmit stamps. */
	orig = alloc_skb(32, GFP_KERNEL);
	if (!KT_EXPECT(orig))
		goto out_sock;
	memcpy(skb_put(orig, 5), "probe", 5);
	skb_shinfo(orig)->tskey = 7;
	sk->sk_tsflags = SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
	__skb_tstamp_tx(orig, nullptr, sk, SCM_TSTAMP_SCHED);
	skb = skb_peek(&sk->sk_error_queue);
	if (KT_EXPECT(skb)) {
		KT_EXPECT_EQ(skb->len, 0U);
		KT_EXPECT_EQ(SKB_EXT_ERR(skb)->ee.ee_info, (u32)SCM_TSTAMP_SCHED);
		KT_EXPECT_EQ(SKB_EXT_ERR(skb)->ee.ee_data, 7U);
		KT_EXPECT_EQ(SKB_EXT_ERR(skb)->ee.ee_origin, SO_EE_ORIGIN_TIMESTAMPING);
		KT_EXPECT(skb->tstamp != 0);
	}
	/* Data reports need the raw capability of the file's opener while
	 * tstamp_allow_data is 0: a kernel socket has no file. */
	sysctl_tstamp_allow_data = 0;
	sk->sk_tsflags = 0;
	__skb_tstamp_tx(orig, nullptr, sk, SCM_TSTAMP_SND);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_error_queue), 1U);
	sysctl_tstamp_allow_data = 1;
	__skb_tstamp_tx(orig, nullptr, sk, SCM_TSTAMP_SND);
	KT_EXPECT_EQ(skb_queue_len(&sk->sk_error_queue), 2U);
	kfree_skb(orig);

	/* Reading: the empty report first, then the one carrying data into a
	 * short buffer, with its record and a microsecond stamp. */
	kv = { data, 3 };
	msg.msg_control = cbuf;
	msg.msg_controllen = sizeof(cbuf);
	iov_iter_kvec(&msg.msg_iter, READ | ITER_KVEC, &kv, 1, 3);
	KT_EXPECT_EQ(sock_recv_errqueue(sk, &msg, 3, 0, 11), 0);
	KT_EXPECT_EQ(sk->sk_err, ENOMSG);
	memset(cbuf, 0, sizeof(cbuf));
	msg.msg_control = cbuf;
	msg.msg_controllen = sizeof(cbuf);
	msg.msg_flags = 0;
	sock_set_flag(sk, SOCK_RCVTSTAMP);
	KT_EXPECT_EQ(sock_recv_errqueue(sk, &msg, 3, 0, 11), 3);
	KT_EXPECT(!memcmp(data, "pro", 3));
	KT_EXPECT_EQ(msg.msg_flags, (unsigned int)(MSG_TRUNC | 0x2000));
	KT_EXPECT(c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMP &&
		  c->cmsg_len == CMSG_LEN(16));
	c = (struct cmsghdr *)(cbuf + CMSG_SPACE(16));
	KT_EXPECT(c->cmsg_level == 0 && c->cmsg_type == 11 && c->cmsg_len == CMSG_LEN(16));
	KT_EXPECT_EQ(((struct sock_extended_err *)CMSG_DATA(c))->ee_errno, (u32)ENOMSG);
	KT_EXPECT_EQ(sk->sk_err, 0);
	KT_EXPECT_EQ(sock_recv_errqueue(sk, &msg, 3, 0, 11), -EAGAIN);

	/* A full receive buffer drops the report; sk_err stays. */
	sk->sk_rcvbuf = 1;
	skb = alloc_skb(8, GFP_KERNEL);
	if (skb) {
		KT_EXPECT_EQ(sock_queue_err_skb(sk, skb), -ENOMEM);
		kfree_skb(skb);
	}
	KT_EXPECT_EQ(sk->sk_err, 0);

	/* Drops ride with the stamp on the normal receive path. */
	skb = alloc_skb(8, GFP_KERNEL);
	if (KT_EXPECT(skb)) {
		c = (struct cmsghdr *)cbuf;
		memset(cbuf, 0, sizeof(cbuf));
		msg.msg_control = cbuf;
		msg.msg_controllen = sizeof(cbuf);
		sock_set_flag(sk, SOCK_RCVTSTAMPNS);
		sock_set_flag(sk, SOCK_RXQ_OVFL);
		*sock_skb_dropcount(skb) = 3;
		__sock_recv_ts_and_drops(&msg, sk, skb);
		KT_EXPECT(skb->tstamp != 0);
		KT_EXPECT(c->cmsg_type == SO_TIMESTAMPNS && c->cmsg_len == CMSG_LEN(16));
		c = (struct cmsghdr *)(cbuf + CMSG_SPACE(16));
		KT_EXPECT(c->cmsg_type == SO_RXQ_OVFL && *(u32 *)CMSG_DATA(c) == 3);
		kfree_skb(skb);
	}
out_sock:
	sysctl_tstamp_allow_data = saved_allow;
	skb_queue_purge(&sk->sk_error_queue);
	kst_kernel_socket_end(sock);
out:
	vfx_env_leave(&e);
}

namespace {

/* A one-byte search over the blocks the buffer walker hands out. */
u8 kst_ts_byte;

unsigned int kst_ts_find(struct ts_config *conf, struct ts_state *state)
{
	unsigned int consumed = state->offset;
	const u8 *text;
	unsigned int len;

	while ((len = conf->get_next_block(consumed, &text, conf, state)) > 0) {
		for (unsigned int i = 0; i < len; i++)
			if (text[i] == kst_ts_byte)
				return consumed + i;
		consumed += len;
	}
	return UINT_MAX;
}

struct ts_ops kst_ts_ops = {
	.name = "kst-byte",
	.find = kst_ts_find,
};

/* 100 linear bytes and two fragments of 1000, byte i being (u8)i. */
struct sk_buff *kst_paged_skb(struct page **pages)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);

	if (!skb)
		return nullptr;
	for (int i = 0; i < 100; i++)
		*(u8 *)skb_put(skb, 1) = (u8)i;
	for (int f = 0; f < 2; f++) {
		u8 *p;

		pages[f] = alloc_page(GFP_KERNEL);
		if (!pages[f]) {
			kfree_skb(skb);
			return nullptr;
		}
		p = (u8 *)kmap(pages[f]);
		for (int i = 0; i < 1000; i++)
			p[8 + i] = (u8)(100 + f * 1000 + i);
		kunmap(pages[f]);
		skb_fill_page_desc(skb, f, pages[f], 8, 1000);
		skb->len += 1000;
		skb->data_len += 1000;
		skb->truesize += PAGE_SIZE;
	}
	return skb;
}

} // namespace

/* The sequential reader's blocks over linear data and fragments, a text
 * search through it, and scatter-gather lists of the same buffer with a
 * frag list attached. */
KSELFTEST(socket_skb_seq_read_and_sgvec)
{
	struct page *pages[2], *lpages[2];
	struct sk_buff *skb = kst_paged_skb(pages), *last;
	struct skb_seq_state st;
	struct scatterlist sg[8];
	struct ts_config conf = {};
	const u8 *data;
	unsigned int n, consumed = 0;

	if (!KT_EXPECT(skb))
		return;
	{
		static const unsigned int want[] = { 50, 1000, 1000, 0 };

		skb_prepare_seq_read(skb, 50, 2100, &st);
		for (unsigned int w : want) {
			n = skb_seq_read(consumed, &data, &st);
			KT_EXPECT_EQ(n, w);
			if (n)
				KT_EXPECT_EQ(*data, (u8)(50 + consumed));
			consumed += n;
		}
		KT_EXPECT(!st.frag_data);
	}
	skb_prepare_seq_read(skb, 1200, 2100, &st);
	n = skb_seq_read(0, &data, &st);
	KT_EXPECT_EQ(n, 900U);
	KT_EXPECT_EQ(*data, (u8)1200);
	KT_EXPECT_EQ(skb_seq_read(900, &data, &st), 0U);
	/* Stopping inside a fragment gives its mapping back. */
	skb_prepare_seq_read(skb, 0, 2100, &st);
	KT_EXPECT_EQ(skb_seq_read(150, &data, &st), 950U);
	KT_EXPECT(st.frag_data);
	skb_abort_seq_read(&st);

	conf.ops = &kst_ts_ops;
	kst_ts_byte = (u8)(1500 & 0xff);
	KT_EXPECT_EQ(skb_find_text(skb, 1400, 2100, &conf), 100U);
	KT_EXPECT_EQ(skb_find_text(skb, 1501, 1700, &conf), UINT_MAX);

	/* A frag list buffer with linear data and two fragments: 3 + 3
	 * entries for the range that covers everything. */
	last = kst_paged_skb(lpages);
	if (KT_EXPECT(last)) {
		skb_shinfo(skb)->frag_list = last;
		skb->len += last->len;
		skb->data_len += last->len;
		sg_init_table(sg, 8);
		KT_EXPECT_EQ(skb_to_sgvec(skb, sg, 0, (int)skb->len), 6);
		KT_EXPECT(sg_is_last(&sg[5]) && !sg_is_last(&sg[4]));
		KT_EXPECT(sg_page(&sg[1]) == pages[0] && sg[1].offset == 8 && sg[1].length == 1000);
		sg_init_table(sg, 8);
		KT_EXPECT_EQ(skb_to_sgvec_nomark(skb, sg, 150, 2000), 3);
		KT_EXPECT(sg[0].offset == 58 && sg[0].length == 950 && !sg_is_last(&sg[2]));
		KT_EXPECT_EQ(sg[2].length, 50U);
	}
	/* The fragments own the pages: freeing the buffers frees them. */
	kfree_skb(skb);
}
