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
	return (int)len;
}

int kst_recvmsg(struct socket *sock, struct msghdr *m, size_t len, int flags)
{
	rec.recvs++;
	return 0;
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
	struct vfx_env e;
	u8 addr[32];
	int len, fd, plain = -1;
	char buf[8];

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT_EQ(sock_register(&kst_family), 0))
		goto out;
	memset(&rec, 0, sizeof(rec));
	fd = (int)sys_socket(KST_FAMILY, SOCK_SEQPACKET, 0);
	if (!KT_EXPECT(fd >= 0))
		goto out_unreg;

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

	/* The family does not know the command: the device layer is asked. */
	KT_EXPECT_EQ(SyS_ioctl((unsigned int)fd, 0x8927, 0), -ENOTTY);
	/* Owner commands are the socket layer's own. */
	KT_EXPECT_EQ(SyS_ioctl((unsigned int)fd, 0x8901, (unsigned long)kt_user(&len)), 0);

	kt_close(fd);
	KT_EXPECT_EQ(rec.releases, 1);
out_unreg:
	sock_unregister(KST_FAMILY);
out:
	vfx_env_leave(&e);
}

/* The name and attributes of a socket file: socket:[inode], the creator
 * protocol's name as "system.sockprotoname" with its zero byte, ERANGE
 * for a short buffer, "security." attributes refused with EAGAIN. */
KST_IN_TASK(socket_file_name_and_attributes)
{
	struct vfx_env e;
	char want[32], buf[64];
	const struct xattr_handler **h;
	struct dentry *d;
	struct file *f;
	char *p;
	int fd;

	if (!KT_EXPECT(vfx_env_enter(&e)))
		return;
	if (!KT_EXPECT_EQ(sock_register(&kst_family), 0))
		goto out;
	fd = (int)sys_socket(KST_FAMILY, SOCK_DGRAM, 0);
	if (!KT_EXPECT(fd >= 0))
		goto out_unreg;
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
	kt_close(fd);
out_unreg:
	sock_unregister(KST_FAMILY);
out:
	vfx_env_leave(&e);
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
