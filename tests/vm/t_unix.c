/* Local sockets as programs meet them: names (automatic, abstract and in
 * the file system, per namespace), connections and their failures, the
 * datagram queue limit, message sizes and truncation, peer credentials,
 * peek offsets, splicing, descriptors and credentials passed in messages,
 * nesting limits, the collector of unreachable cycles and /proc/net/unix. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"

#define DIR_ "/tmp/t_unix"

static socklen_t mkaddr(struct sockaddr_un *a, const char *name, size_t len)
{
	memset(a, 0, sizeof(*a));
	a->sun_family = AF_UNIX;
	memcpy(a->sun_path, name, len);
	return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + len);
}

static int sock_bound(int type, const char *name, size_t len)
{
	struct sockaddr_un a;
	socklen_t l = mkaddr(&a, name, len);
	int s = socket(AF_UNIX, type, 0);

	if (s < 0 || bind(s, (struct sockaddr *)&a, l) < 0) {
		if (s >= 0)
			close(s);
		return -errno;
	}
	return s;
}

static int connect_to(int s, const char *name, size_t len)
{
	struct sockaddr_un a;
	socklen_t l = mkaddr(&a, name, len);

	return connect(s, (struct sockaddr *)&a, l) < 0 ? -errno : 0;
}

/* Sends n descriptors in one SCM_RIGHTS message (with one data byte). */
static int send_fds(int s, const int *fds, int n)
{
	char data = 'x';
	struct iovec iov = { &data, 1 };
	size_t space = CMSG_SPACE(sizeof(int) * (size_t)n);
	char *buf = calloc(1, space);
	struct msghdr m = { 0 };
	struct cmsghdr *c;
	ssize_t r;

	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	m.msg_control = buf;
	m.msg_controllen = space;
	c = CMSG_FIRSTHDR(&m);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int) * (size_t)n);
	memcpy(CMSG_DATA(c), fds, sizeof(int) * (size_t)n);
	/* The raw call: the C library refuses control data above 1 KiB. */
	r = syscall(SYS_sendmsg, s, &m, 0);
	free(buf);
	return r < 0 ? -errno : (int)r;
}

static int send_creds(int s, pid_t pid, uid_t uid, gid_t gid, size_t cmsg_len)
{
	char data = 'c';
	struct iovec iov = { &data, 1 };
	union {
		char buf[CMSG_SPACE(sizeof(struct ucred)) + 8];
		struct cmsghdr align;
	} u;
	struct ucred cr = { pid, uid, gid };
	struct msghdr m = { 0 };
	struct cmsghdr *c;

	memset(&u, 0, sizeof(u));
	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	m.msg_control = u.buf;
	m.msg_controllen = sizeof(u.buf);
	c = CMSG_FIRSTHDR(&m);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_CREDENTIALS;
	c->cmsg_len = cmsg_len;
	memcpy(CMSG_DATA(c), &cr, sizeof(cr));
	m.msg_controllen = CMSG_SPACE(sizeof(struct ucred)) + (cmsg_len > CMSG_LEN(sizeof(cr)) ? 8 : 0);
	return sendmsg(s, &m, 0) < 0 ? -errno : 0;
}

/* Whether /proc/net/unix has a line for the socket inode ino. */
static int in_proc(unsigned long ino)
{
	static char buf[1 << 16];
	char want[32];
	char *line;

	if (read_whole("/proc/net/unix", buf, sizeof(buf)) < 0)
		return -1;
	snprintf(want, sizeof(want), " %5lu", ino);
	for (line = strtok(buf, "\n"); line; line = strtok(NULL, "\n")) {
		char *p = strstr(line, want);

		if (p && (p[strlen(want)] == 0 || p[strlen(want)] == ' '))
			return 1;
	}
	return 0;
}

static unsigned long ino_of(int fd)
{
	struct stat st;

	return fstat(fd, &st) ? 0 : (unsigned long)st.st_ino;
}

/* Closing any local socket while descriptors are in flight runs the
 * collector; the released files go before the call returns. */
static void collect(void)
{
	close(socket(AF_UNIX, SOCK_DGRAM, 0));
}

static void names(void)
{
	struct sockaddr_un a;
	socklen_t l = sizeof(a);
	int s, t, u, r, ok, i;
	char buf[8];

	/* A bare family asks for an automatic name. */
	s = sock_bound(SOCK_DGRAM, "", 0);
	check(s >= 0, "autobind", "%d", s);
	if (s >= 0) {
		ok = getsockname(s, (struct sockaddr *)&a, &l) == 0 && l == 8 && a.sun_path[0] == 0;
		for (i = 1; ok && i < 6; i++)
			ok = strchr("0123456789abcdef", a.sun_path[i]) && a.sun_path[i];
		check(ok, "autobind_name_is_nul_and_five_hex_digits", "len %u '%.5s'", l,
		      a.sun_path + 1);
		close(s);
	}

	/* An abstract name and the path of the same letters are two names. */
	s = sock_bound(SOCK_DGRAM, "\0abc", 4);
	t = sock_bound(SOCK_DGRAM, "abc", 3);
	check(s >= 0 && t >= 0, "abstract_and_path_differ", "%d %d", s, t);
	u = socket(AF_UNIX, SOCK_DGRAM, 0);
	r = connect_to(u, "\0abc", 4);
	if (r == 0)
		r = (int)send(u, "A", 1, 0);
	r = (int)recv(s, buf, sizeof(buf), MSG_DONTWAIT);
	check(r == 1 && buf[0] == 'A' && recv(t, buf, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN,
	      "abstract_name_reaches_its_socket", "%d", r);
	close(u);
	close(t);
	unlink("abc");

	/* Abstract names are per namespace and per type; zero bytes count. */
	r = sock_bound(SOCK_DGRAM, "\0abc", 4);
	check(r == -EADDRINUSE, "same_abstract_name_eaddrinuse", "%d", r);
	r = sock_bound(SOCK_STREAM, "\0abc", 4);
	check(r >= 0, "same_name_other_type_allowed", "%d", r);
	if (r >= 0)
		close(r);
	r = sock_bound(SOCK_DGRAM, "\0abc\0", 5);
	check(r >= 0, "trailing_zero_makes_another_name", "%d", r);
	if (r >= 0)
		close(r);
	{
		pid_t pid = fork();
		int st;

		if (pid == 0)
			_exit(unshare(CLONE_NEWNET) ? 2 : sock_bound(SOCK_DGRAM, "\0abc", 4) >= 0 ? 0 : 1);
		waitpid(pid, &st, 0);
		check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "same_abstract_name_other_namespace",
		      "status %#x", st);

		/* max_dgram_qlen belongs to the namespace and is copied into
		 * each socket made afterwards. */
		pid = fork();
		if (pid == 0) {
			int q, w, n;

			if (unshare(CLONE_NEWNET) ||
			    write_text("/proc/sys/net/unix/max_dgram_qlen", "3\n") <= 0)
				_exit(100);
			q = sock_bound(SOCK_DGRAM, "\0q3", 3);
			w = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
			if (q < 0 || connect_to(w, "\0q3", 3))
				_exit(101);
			for (n = 0; n < 20 && send(w, "m", 1, 0) == 1; n++)
				;
			_exit(n);
		}
		waitpid(pid, &st, 0);
		check(WIFEXITED(st) && WEXITSTATUS(st) == 4, "namespace_qlen_3_queues_4",
		      "status %#x", st);
	}
	close(s);

	/* Binding twice, and a file that already exists. */
	s = sock_bound(SOCK_STREAM, "", 0);
	l = mkaddr(&a, "\0twice", 6);
	r = bind(s, (struct sockaddr *)&a, l) ? -errno : 0;
	check(r == -EINVAL, "bind_twice_einval", "%d", r);
	close(s);
	close(open(DIR_ "/file", O_CREAT | O_WRONLY, 0600));
	r = sock_bound(SOCK_STREAM, DIR_ "/file", strlen(DIR_ "/file"));
	check(r == -EADDRINUSE, "bind_to_existing_file_eaddrinuse", "%d", r);
}

static void connections(void)
{
	int l, c, a, d, s, r;
	char buf[64];
	struct ucred cr;
	socklen_t len = sizeof(cr);
	struct sockaddr_un sa;
	const char *path = DIR_ "/stream";

	l = sock_bound(SOCK_STREAM, path, strlen(path));
	check(l >= 0 && listen(l, 4) == 0, "path_listener", "%d %d", l, errno);
	c = socket(AF_UNIX, SOCK_STREAM, 0);
	r = connect_to(c, path, strlen(path));
	a = accept(l, NULL, NULL);
	check(r == 0 && a >= 0, "connect_and_accept", "%d %d", r, a);
	r = (int)write(c, "hello", 5);
	r = (int)read(a, buf, sizeof(buf));
	check(r == 5 && !memcmp(buf, "hello", 5), "stream_data_flows", "%d", r);

	/* SO_PEERCRED: both ends see this process. */
	r = getsockopt(a, SOL_SOCKET, SO_PEERCRED, &cr, &len);
	check(r == 0 && cr.pid == (pid_t)getpid() && cr.uid == getuid() && cr.gid == getgid(),
	      "so_peercred", "%d pid %d uid %u", r, cr.pid, cr.uid);
	len = sizeof(sa);
	r = getpeername(c, (struct sockaddr *)&sa, &len);
	check(r == 0 && len == 2 + strlen(path) + 1 && !strcmp(sa.sun_path, path),
	      "getpeername_names_listener", "%d len %u", r, len);

	/* The queue ioctls. */
	write(c, "abc", 3);
	r = -1;
	ioctl(a, FIONREAD, &r);
	check(r == 3, "fionread_counts_unread_bytes", "%d", r);
	r = -1;
	check(ioctl(l, FIONREAD, &r) < 0 && errno == EINVAL, "fionread_on_listener_einval", "%d",
	      errno);
	read(a, buf, sizeof(buf));

	/* Shutdown of writing is end of file at the other end. */
	shutdown(c, SHUT_WR);
	r = (int)read(a, buf, sizeof(buf));
	check(r == 0, "shutdown_wr_is_eof_for_peer", "%d", r);
	close(a);
	r = (int)send(c, "x", 1, MSG_NOSIGNAL);
	check(r < 0 && errno == EPIPE, "send_to_closed_peer_epipe", "%d %d", r, errno);
	close(c);

	/* Failures of connect. */
	d = sock_bound(SOCK_DGRAM, DIR_ "/dgram", strlen(DIR_ "/dgram"));
	s = socket(AF_UNIX, SOCK_STREAM, 0);
	r = connect_to(s, DIR_ "/dgram", strlen(DIR_ "/dgram"));
	check(r == -EPROTOTYPE, "stream_to_dgram_name_eprototype", "%d", r);
	r = connect_to(s, DIR_ "/file", strlen(DIR_ "/file"));
	check(r == -ECONNREFUSED, "connect_to_regular_file_econnrefused", "%d", r);
	r = connect_to(s, "\0nobody", 7);
	check(r == -ECONNREFUSED, "connect_to_unknown_name_econnrefused", "%d", r);
	close(s);
	close(d);

	/* A pending connector is reset when the listener closes. */
	c = socket(AF_UNIX, SOCK_STREAM, 0);
	r = connect_to(c, path, strlen(path));
	close(l);
	r = (int)read(c, buf, sizeof(buf));
	check(r < 0 && errno == ECONNRESET, "listener_close_resets_connector", "%d %d", r, errno);
	close(c);
	unlink(path);

	/* A full backlog without waiting. */
	l = sock_bound(SOCK_STREAM, "\0backlog", 8);
	listen(l, 0);
	c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
	s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
	r = connect_to(c, "\0backlog", 8);
	a = connect_to(s, "\0backlog", 8);
	check(r == 0 && a == -EAGAIN, "full_backlog_eagain", "%d %d", r, a);
	close(c);
	close(s);
	close(l);
}

static void datagrams(void)
{
	char buf[64], qlen[16];
	int r, s, t, i, sent, sv[2];
	int sndbuf = 16384;
	socklen_t len = sizeof(sndbuf);
	struct pollfd p;
	char *big;

	r = read_text("/proc/sys/net/unix/max_dgram_qlen", qlen, sizeof(qlen));
	check(r > 0 && atoi(qlen) == 10, "max_dgram_qlen_is_10", "%d '%s'", r, r > 0 ? qlen : "");

	/* One-way connected: 11 messages queue, then the sender must wait. */
	s = sock_bound(SOCK_DGRAM, "\0q", 2);
	t = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
	connect_to(t, "\0q", 2);
	for (sent = 0; sent < 20; sent++)
		if (send(t, "m", 1, 0) < 0)
			break;
	check(sent == 11 && errno == EAGAIN, "queue_holds_qlen_plus_one", "%d %d", sent, errno);
	p.fd = t;
	p.events = POLLOUT;
	r = poll(&p, 1, 0);
	check(r == 0, "full_receiver_not_writable", "%d %#x", r, p.revents);
	recv(s, buf, sizeof(buf), 0);
	r = poll(&p, 1, 0);
	check(r == 1 && (p.revents & POLLOUT), "writable_after_one_read", "%d %#x", r, p.revents);
	close(t);
	close(s);

	/* Two datagram sockets connected to each other are not held back. */
	socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
	fcntl(sv[0], F_SETFL, O_NONBLOCK);
	for (sent = 0; sent < 40; sent++)
		if (send(sv[0], "m", 1, 0) < 0)
			break;
	check(sent == 40, "connected_pair_passes_queue_limit", "%d %d", sent, errno);
	close(sv[0]);
	close(sv[1]);

	/* Datagram size limit: the send buffer less 32. */
	socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
	setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
	getsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, &len);
	big = calloc(1, (size_t)sndbuf);
	r = (int)send(sv[0], big, (size_t)sndbuf - 32, 0);
	check(r == sndbuf - 32, "dgram_of_sndbuf_less_32_passes", "%d sndbuf %d", r, sndbuf);
	r = (int)send(sv[0], big, (size_t)sndbuf - 31, 0);
	check(r < 0 && errno == EMSGSIZE, "one_byte_more_emsgsize", "%d %d", r, errno);

	/* MSG_TRUNC reports the whole datagram. */
	r = (int)recv(sv[1], buf, 10, MSG_TRUNC);
	check(r == sndbuf - 32, "msg_trunc_returns_full_length", "%d", r);
	free(big);

	/* Peek offsets on datagrams. */
	send(sv[0], "abcdef", 6, 0);
	i = 2;
	setsockopt(sv[1], SOL_SOCKET, SO_PEEK_OFF, &i, sizeof(i));
	r = (int)recv(sv[1], buf, 3, MSG_PEEK);
	check(r == 3 && !memcmp(buf, "cde", 3), "dgram_peek_from_offset", "%d %.3s", r, buf);
	i = -1;
	setsockopt(sv[1], SOL_SOCKET, SO_PEEK_OFF, &i, sizeof(i));
	recv(sv[1], buf, sizeof(buf), 0);

	/* A pair's datagram end is not connected stream-wise: the source
	 * name of an unbound sender is empty. */
	{
		struct sockaddr_un from;
		socklen_t fl = sizeof(from);

		send(sv[0], "z", 1, 0);
		r = (int)recvfrom(sv[1], buf, sizeof(buf), 0, (struct sockaddr *)&from, &fl);
		check(r == 1 && fl == 0, "unbound_sender_has_no_name", "%d %u", r, fl);
	}
	close(sv[0]);
	close(sv[1]);

	/* Sequenced packets keep boundaries and end with end of file. */
	socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv);
	send(sv[0], "one", 3, 0);
	send(sv[0], "three", 5, 0);
	r = (int)recv(sv[1], buf, sizeof(buf), 0);
	i = (int)recv(sv[1], buf + 10, sizeof(buf) - 10, 0);
	check(r == 3 && i == 5, "seqpacket_keeps_boundaries", "%d %d", r, i);
	shutdown(sv[0], SHUT_WR);
	r = (int)recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT);
	check(r == 0, "seqpacket_eof_after_shutdown", "%d %d", r, errno);
	close(sv[0]);
	close(sv[1]);
}

static void streams(void)
{
	int sv[2], pv[2], r, off = 0;
	char buf[16];

	socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
	write(sv[0], "abcdef", 6);
	setsockopt(sv[1], SOL_SOCKET, SO_PEEK_OFF, &off, sizeof(off));
	r = (int)recv(sv[1], buf, 2, MSG_PEEK);
	r += (int)recv(sv[1], buf + 2, 2, MSG_PEEK);
	check(r == 4 && !memcmp(buf, "abcd", 4), "stream_peek_advances_offset", "%d %.4s", r, buf);
	r = (int)recv(sv[1], buf, 3, 0);
	check(r == 3 && !memcmp(buf, "abc", 3), "read_ignores_peek_offset", "%d", r);
	/* The offset went back by the three bytes read: 4 - 3 = 1. */
	r = (int)recv(sv[1], buf, 2, MSG_PEEK);
	check(r == 2 && !memcmp(buf, "ef", 2), "read_moves_peek_offset_back", "%d %.2s", r, buf);
	recv(sv[1], buf, sizeof(buf), 0);

	/* Splice from a stream socket into a pipe. */
	pipe(pv);
	write(sv[0], "spliced", 7);
	r = (int)splice(sv[1], NULL, pv[1], NULL, 64, SPLICE_F_NONBLOCK);
	memset(buf, 0, sizeof(buf));
	read(pv[0], buf, sizeof(buf));
	check(r == 7 && !strcmp(buf, "spliced"), "splice_to_pipe", "%d '%s'", r, buf);
	close(pv[0]);
	close(pv[1]);

	/* An empty non-blocking read. */
	r = (int)recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT);
	check(r < 0 && errno == EAGAIN, "empty_nonblocking_read_eagain", "%d", r);
	close(sv[0]);
	close(sv[1]);
}

static void rights(void)
{
	static int fds[254];
	int sv[2], r, i, got[3], n;
	char data;
	struct iovec iov = { &data, 1 };
	union {
		char buf[CMSG_SPACE(2 * sizeof(int))];
		struct cmsghdr align;
	} u;
	struct msghdr m = { 0 };
	struct cmsghdr *c;
	pid_t pid;
	int st;

	socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
	for (i = 0; i < 254; i++)
		fds[i] = sv[0];
	r = send_fds(sv[0], fds, 253);
	check(r == 1, "253_descriptors_pass", "%d", r);
	r = send_fds(sv[0], fds, 254);
	check(r == -EINVAL, "254_descriptors_einval", "%d", r);
	recv(sv[1], &data, 1, MSG_DONTWAIT);	/* dropped: the files go with it */

	/* Three files into room for two: two installed, MSG_CTRUNC. */
	r = send_fds(sv[0], fds, 3);
	m.msg_iov = &iov;
	m.msg_iovlen = 1;
	m.msg_control = u.buf;
	m.msg_controllen = sizeof(u.buf);
	r = (int)recvmsg(sv[1], &m, MSG_DONTWAIT);
	c = CMSG_FIRSTHDR(&m);
	n = c && c->cmsg_type == SCM_RIGHTS ? (int)((c->cmsg_len - CMSG_LEN(0)) / sizeof(int)) : -1;
	check(r == 1 && (m.msg_flags & MSG_CTRUNC) && n == 2, "three_into_two_ctrunc",
	      "%d flags %#x n %d", r, m.msg_flags, n);
	if (n == 2) {
		memcpy(got, CMSG_DATA(c), 2 * sizeof(int));
		check(ino_of(got[0]) == ino_of(sv[0]) && ino_of(got[1]) == ino_of(sv[0]),
		      "installed_descriptors_are_the_files", "%d %d", got[0], got[1]);
		close(got[0]);
		close(got[1]);
	}
	close(sv[0]);
	close(sv[1]);

	/* Credentials: only one's own as an unprivileged user. */
	socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
	r = send_creds(sv[0], getpid(), getuid(), getgid(), CMSG_LEN(sizeof(struct ucred)) + 4);
	check(r == -EINVAL, "scm_credentials_cmsg_len_32_einval", "%d", r);
	r = 1;
	setsockopt(sv[1], SOL_SOCKET, SO_PASSCRED, &r, sizeof(r));
	pid = fork();
	if (pid == 0) {
		if (setgid(65534) || setuid(65534))
			_exit(3);
		r = send_creds(sv[0], 1, 65534, 65534, CMSG_LEN(sizeof(struct ucred)));
		if (r != -EPERM)
			_exit(1);
		_exit(send_creds(sv[0], getpid(), 65534, 65534, CMSG_LEN(sizeof(struct ucred))) ? 2 : 0);
	}
	waitpid(pid, &st, 0);
	check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "scm_credentials_other_pid_eperm_own_ok",
	      "status %#x", st);
	{
		union {
			char buf[CMSG_SPACE(sizeof(struct ucred))];
			struct cmsghdr align;
		} cu;
		struct ucred cr = { 0 };

		memset(&m, 0, sizeof(m));
		m.msg_iov = &iov;
		m.msg_iovlen = 1;
		m.msg_control = cu.buf;
		m.msg_controllen = sizeof(cu.buf);
		r = (int)recvmsg(sv[1], &m, MSG_DONTWAIT);
		c = CMSG_FIRSTHDR(&m);
		if (c && c->cmsg_type == SCM_CREDENTIALS)
			memcpy(&cr, CMSG_DATA(c), sizeof(cr));
		check(r == 1 && cr.pid == pid && cr.uid == 65534, "receiver_sees_sender_credentials",
		      "%d pid %d/%d uid %u", r, cr.pid, pid, cr.uid);
	}
	close(sv[0]);
	close(sv[1]);
}

static void nesting(void)
{
	int p[7][2], k, r = 0;

	for (k = 0; k < 7; k++)
		socketpair(AF_UNIX, SOCK_DGRAM, 0, p[k]);
	/* Each pass sends the previous receiver, which carries a socket in
	 * its queue, one level deeper. */
	for (k = 1; k < 6; k++) {
		r = send_fds(p[k][0], &p[k - 1][1], 1);
		if (r != 1)
			break;
	}
	check(k == 6, "five_nested_passes", "stopped at %d: %d", k, r);
	r = send_fds(p[6][0], &p[5][1], 1);
	check(r == -ETOOMANYREFS, "sixth_nested_pass_etoomanyrefs", "%d", r);
	for (k = 0; k < 7; k++) {
		close(p[k][0]);
		close(p[k][1]);
	}
	collect();
}

static void garbage(void)
{
	int sv[2], hv[2], cv[2];
	unsigned long a, b, c, d;

	/* A pair whose ends are sent to each other, then closed. */
	socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
	a = ino_of(sv[0]);
	b = ino_of(sv[1]);
	send_fds(sv[0], &sv[0], 1);
	send_fds(sv[1], &sv[1], 1);
	close(sv[0]);
	close(sv[1]);
	check(in_proc(a) == 1 && in_proc(b) == 1, "closed_cycle_listed_before_collection", "%d %d",
	      in_proc(a), in_proc(b));

	/* The same cycle, still reachable from a queue of a pair held
	 * open. */
	socketpair(AF_UNIX, SOCK_STREAM, 0, cv);
	socketpair(AF_UNIX, SOCK_STREAM, 0, hv);
	c = ino_of(cv[0]);
	d = ino_of(cv[1]);
	send_fds(cv[0], &cv[0], 1);
	send_fds(cv[1], &cv[1], 1);
	send_fds(hv[0], &cv[0], 1);
	close(cv[0]);
	close(cv[1]);

	collect();
	check(in_proc(a) == 0 && in_proc(b) == 0, "unreachable_cycle_collected", "%d %d", in_proc(a),
	      in_proc(b));
	check(in_proc(c) == 1 && in_proc(d) == 1, "reachable_cycle_stays", "%d %d", in_proc(c),
	      in_proc(d));

	/* A listener in flight inside the queue of its own pending
	 * connection: only a scan through the embryo finds the cycle. */
	{
		int l = sock_bound(SOCK_STREAM, "\0embryo", 7);
		int cl = socket(AF_UNIX, SOCK_STREAM, 0);
		unsigned long li = ino_of(l);

		listen(l, 1);
		connect_to(cl, "\0embryo", 7);
		send_fds(cl, &l, 1);
		close(l);
		collect();
		check(in_proc(li) == 0, "listener_cycle_through_embryo_collected", "%d",
		      in_proc(li));
		close(cl);
	}

	/* Once its holder goes, that cycle is garbage too. */
	close(hv[0]);
	close(hv[1]);
	collect();
	check(in_proc(c) == 0 && in_proc(d) == 0, "cycle_collected_after_holder_closes", "%d %d",
	      in_proc(c), in_proc(d));
}

/* The socket file: its name in /proc/self/fd and its protocol name. */
static void socket_file(void)
{
	char path[64], link[64], want[64], name[16];
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	ssize_t n;

	snprintf(path, sizeof(path), "/proc/self/fd/%d", s);
	n = readlink(path, link, sizeof(link) - 1);
	link[n > 0 ? n : 0] = 0;
	snprintf(want, sizeof(want), "socket:[%lu]", ino_of(s));
	check(!strcmp(link, want), "fd_link_names_socket_inode", "'%s' want '%s'", link, want);
	memset(name, 0, sizeof(name));
	n = fgetxattr(s, "system.sockprotoname", name, sizeof(name));
	if (n < 0 && errno == ENOSYS)
		skip("sockprotoname_is_UNIX", "no extended-attribute calls");
	else
		check(n == 5 && !strcmp(name, "UNIX"), "sockprotoname_is_UNIX", "%zd '%s' %d", n,
		      name, errno);
	close(s);
}

static void proc_listing(void)
{
	static char buf[1 << 16];
	int l = sock_bound(SOCK_STREAM, DIR_ "/listed", strlen(DIR_ "/listed"));
	int m = sock_bound(SOCK_DGRAM, "\0ab\0c", 5);
	char want[128];
	int n;

	listen(l, 1);
	n = read_whole("/proc/net/unix", buf, sizeof(buf));
	check(n > 0 && !strncmp(buf, "Num       RefCount Protocol Flags    Type St Inode Path\n", 56),
	      "proc_net_unix_header", "%.60s", buf);
	snprintf(want, sizeof(want), " 00000000 00010000 0001 01 %5lu " DIR_ "/listed\n", ino_of(l));
	check(n > 0 && strstr(buf, want) != NULL, "listener_line", "want '%s'", want);
	snprintf(want, sizeof(want), " 00000000 00000000 0002 01 %5lu @ab@c\n", ino_of(m));
	check(n > 0 && strstr(buf, want) != NULL, "abstract_name_zero_bytes_as_at", "want '%s'",
	      want);
	close(l);
	close(m);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	mkdir("/tmp", 01777);
	mkdir(DIR_, 0755);
	if (chdir(DIR_)) {
		check(0, "chdir", "%d", errno);
		return 1;
	}

	names();
	connections();
	datagrams();
	streams();
	rights();
	nesting();
	garbage();
	socket_file();
	proc_listing();
	return tap_end();
}
