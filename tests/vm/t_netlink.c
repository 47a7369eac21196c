/* Netlink sockets as a program sees them: creation, port ids, binding and
 * groups, delivery between user sockets and its errors, truncation, the
 * /proc/net/netlink listing, socket options, and the request loop's
 * acknowledgements, error replies and dumps (through the generic-netlink
 * controller). */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "lib/nl.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <kovra/genetlink.h>

static int nl_errno(int r)
{
	return r < 0 ? -errno : r;
}

static void creation(void)
{
	static const struct {
		int type, protocol, err;
		const char *name;
	} cases[] = {
		{ SOCK_RAW, NETLINK_GENERIC, 0, "raw socket of protocol 16" },
		{ SOCK_DGRAM, NETLINK_USERSOCK, 0, "datagram socket of protocol 2" },
		{ SOCK_RAW, 32, EPROTONOSUPPORT, "protocol 32 gives EPROTONOSUPPORT" },
		{ SOCK_RAW, -1, EPROTONOSUPPORT, "protocol -1 gives EPROTONOSUPPORT" },
		{ SOCK_STREAM, NETLINK_GENERIC, ESOCKTNOSUPPORT, "stream type gives ESOCKTNOSUPPORT" },
	};
	unsigned int i;

	for (i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int fd = socket(AF_NETLINK, cases[i].type, cases[i].protocol);
		int err = fd < 0 ? errno : 0;

		check(err == cases[i].err, cases[i].name, "errno %d", err);
		if (fd >= 0)
			close(fd);
	}
}

static void port_ids(void)
{
	int a = nl_open(NETLINK_USERSOCK), b = nl_open(NETLINK_USERSOCK);
	int c = nl_open(NETLINK_USERSOCK), d = nl_open(NETLINK_USERSOCK);
	int32_t pb, pc;

	check(nl_portid(a) == 0, "an unbound socket has port id 0", "%u", nl_portid(a));
	check(nl_bind(a, 0, 0) == 0 && nl_portid(a) == (uint32_t)getpid(),
	      "binding port 0 gives the process id", "%u pid %d", nl_portid(a), getpid());
	check(nl_bind(b, 0, 0) == 0, "a second socket binds", "errno %d", errno);
	pb = (int32_t)nl_portid(b);
	check(pb <= -4097, "the second socket gets a port id in [-2^31, -4097]", "%d", pb);
	check(nl_bind(c, 0, 0) == 0, "a third socket binds", "errno %d", errno);
	pc = (int32_t)nl_portid(c);
	check(pc == pb - 1, "the next automatic id counts down", "%d after %d", pc, pb);
	check(nl_bind(b, (uint32_t)pb, 0) == 0, "rebinding to its own port id is allowed",
	      "errno %d", errno);
	check(nl_bind(b, 4242, 0) == -EINVAL, "rebinding to another port id gives EINVAL",
	      "errno %d", errno);
	check(nl_bind(d, (uint32_t)getpid(), 0) == -EADDRINUSE,
	      "an explicit port id in use gives EADDRINUSE", "errno %d", errno);
	check(nl_bind(d, 7777777, 0) == 0 && nl_portid(d) == 7777777, "an explicit free port id",
	      "%u", nl_portid(d));

	struct sockaddr_nl sa = { .nl_family = AF_UNIX };

	check(nl_errno(bind(d, (struct sockaddr *)&sa, sizeof(sa))) == -EINVAL,
	      "binding another family gives EINVAL", "errno %d", errno);
	check(nl_errno(bind(d, (struct sockaddr *)&sa, 8)) == -EINVAL,
	      "a short address gives EINVAL", "errno %d", errno);
	close(a);
	close(b);
	close(c);
	close(d);

	/* A released port id is free again. */
	a = nl_open(NETLINK_USERSOCK);
	check(nl_bind(a, 7777777, 0) == 0, "a closed socket's port id can be bound again",
	      "errno %d", errno);
	close(a);
}

static long send_to(int fd, uint32_t portid, uint32_t groups, const void *buf, size_t len,
		    int flags)
{
	struct sockaddr_nl to = { .nl_family = AF_NETLINK, .nl_pid = portid, .nl_groups = groups };
	ssize_t n = sendto(fd, buf, len, flags, (struct sockaddr *)&to, sizeof(to));

	return n < 0 ? -errno : n;
}

static void delivery(void)
{
	int a = nl_open(NETLINK_USERSOCK), b = nl_open(NETLINK_USERSOCK);
	int c = nl_open(NETLINK_USERSOCK);
	char msg[300], in[400];
	struct sockaddr_nl from;
	socklen_t flen = sizeof(from);
	uint32_t pa, pb, pc;
	long n;

	memset(msg, 'x', sizeof(msg));
	nl_bind(a, 0, 0);
	nl_bind(b, 0, 0);
	nl_bind(c, 0, 0);
	pa = nl_portid(a);
	pb = nl_portid(b);
	pc = nl_portid(c);

	n = send_to(a, pb, 0, msg, sizeof(msg), 0);
	check(n == 300, "unicast of 300 bytes", "%ld", n);
	memset(&from, 0, sizeof(from));
	n = recvfrom(b, in, 100, MSG_DONTWAIT, (struct sockaddr *)&from, &flen);
	check(n == 100, "a 100-byte read of 300 bytes returns 100", "%ld errno %d", n, errno);
	check(from.nl_family == AF_NETLINK && from.nl_pid == pa && from.nl_groups == 0,
	      "the source address is the sender's port", "family %u pid %u groups %#x",
	      from.nl_family, from.nl_pid, from.nl_groups);

	send_to(a, pb, 0, msg, sizeof(msg), 0);
	{
		struct iovec iov = { in, 100 };
		struct msghdr mh = { .msg_iov = &iov, .msg_iovlen = 1 };

		n = recvmsg(b, &mh, MSG_DONTWAIT);
		check(n == 100 && (mh.msg_flags & MSG_TRUNC), "a short read sets MSG_TRUNC",
		      "%ld flags %#x", n, mh.msg_flags);
	}
	send_to(a, pb, 0, msg, sizeof(msg), 0);
	n = recv(b, in, 100, MSG_DONTWAIT | MSG_TRUNC);
	check(n == 300, "with MSG_TRUNC a read returns the full length", "%ld", n);

	{
		struct sockaddr_nl to = { .nl_family = AF_NETLINK, .nl_pid = pb };

		check(nl_errno((int)sendto(a, msg, 10, 0, (struct sockaddr *)&to, 8)) == -EINVAL,
		      "a send with a short address gives EINVAL", "errno %d", errno);
	}
	check(send_to(a, 123456789, 0, msg, 10, 0) == -ECONNREFUSED,
	      "unicast to a free port id gives ECONNREFUSED", "errno %d", errno);

	/* c hears only its peer a once connected. */
	{
		struct sockaddr_nl peer = { .nl_family = AF_NETLINK, .nl_pid = pa };
		struct sockaddr_nl got;
		socklen_t glen = sizeof(got);

		check(connect(c, (struct sockaddr *)&peer, sizeof(peer)) == 0, "connect to a peer",
		      "errno %d", errno);
		check(getpeername(c, (struct sockaddr *)&got, &glen) == 0 && got.nl_pid == pa,
		      "the peer name is the connected port", "%u", got.nl_pid);
		check(send_to(b, pc, 0, msg, 10, 0) == -ECONNREFUSED,
		      "a connected socket refuses other senders", "errno %d", errno);
		check(send_to(a, pc, 0, msg, 10, 0) == 10, "and accepts its peer", "errno %d", errno);
		check(send(c, msg, 20, 0) == 20, "send without an address goes to the peer",
		      "errno %d", errno);
		check(recv(a, in, sizeof(in), MSG_DONTWAIT) == 20, "the peer received it",
		      "errno %d", errno);
		peer.nl_family = AF_UNSPEC;
		check(connect(c, (struct sockaddr *)&peer, sizeof(peer)) == 0 &&
			      send_to(b, pc, 0, msg, 10, 0) == 10,
		      "connecting to AF_UNSPEC resets the peer", "errno %d", errno);
	}

	/* A full receiver: a non-blocking send gets EAGAIN. */
	{
		int small = 4096, i;

		setsockopt(b, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
		while (recv(b, in, sizeof(in), MSG_DONTWAIT) > 0)
			;
		for (i = 0; i < 1000; i++)
			if (send_to(a, pb, 0, msg, sizeof(msg), MSG_DONTWAIT) < 0)
				break;
		check(i < 1000 && send_to(a, pb, 0, msg, sizeof(msg), MSG_DONTWAIT) == -EAGAIN,
		      "a non-blocking send to a full socket gives EAGAIN", "after %d, errno %d", i,
		      errno);
	}

	/* A large message goes through the large-buffer path. */
	{
		char *big = malloc(5000), *back = malloc(6000);
		int bigbuf = 65536;

		memset(big, 'y', 5000);
		big[4999] = 'z';
		setsockopt(c, SOL_SOCKET, SO_RCVBUF, &bigbuf, sizeof(bigbuf));
		n = send_to(a, pc, 0, big, 5000, 0);
		check(n == 5000, "a 5000-byte unicast", "%ld", n);
		n = recv(c, back, 6000, MSG_DONTWAIT);
		while (n == 10 || n == 20)
			n = recv(c, back, 6000, MSG_DONTWAIT);
		check(n == 5000 && back[4999] == 'z' && back[0] == 'y', "arrives whole", "%ld", n);
		free(big);
		free(back);
	}
	close(a);
	close(b);
	close(c);
}

static void groups(void)
{
	int a = nl_open(NETLINK_USERSOCK), b = nl_open(NETLINK_USERSOCK);
	int c = nl_open(NETLINK_USERSOCK), one = 1;
	char in[64];
	struct sockaddr_nl from;
	long n;
	uint32_t pa;

	nl_bind(a, 0, 0);
	pa = nl_portid(a);
	check(nl_bind(b, 0, 1u << 2) == 0, "bind joins group 3", "errno %d", errno);
	check(nl_join(c, 32) == 0, "joining group 32 by option", "errno %d", errno);
	check(nl_join(c, 33) == -EINVAL, "group 33 lies beyond protocol 2's 32 groups",
	      "errno %d", errno);
	setsockopt(b, SOL_NETLINK, NETLINK_PKTINFO, &one, sizeof(one));

	/* Protocol 2 has no kernel socket: the unicast part refuses. */
	n = send_to(a, 0, 1u << 2, "hello", 5, 0);
	check(n == -ECONNREFUSED, "a group send on protocol 2 reports the kernel unicast",
	      "%ld", n);
	{
		char cbuf[64];
		struct iovec iov = { in, sizeof(in) };
		struct msghdr mh = { .msg_name = &from, .msg_namelen = sizeof(from),
				     .msg_iov = &iov, .msg_iovlen = 1,
				     .msg_control = cbuf, .msg_controllen = sizeof(cbuf) };
		struct cmsghdr *cm;
		unsigned int group = 0;

		n = recvmsg(b, &mh, MSG_DONTWAIT);
		for (cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm))
			if (cm->cmsg_level == SOL_NETLINK && cm->cmsg_type == NETLINK_PKTINFO)
				memcpy(&group, CMSG_DATA(cm), sizeof(group));
		check(n == 5 && from.nl_pid == pa && from.nl_groups == 4,
		      "the member receives the broadcast with its group", "%ld pid %u groups %#x",
		      n, from.nl_pid, from.nl_groups);
		check(group == 3, "the packet-info message names group 3", "%u", group);
	}
	check(recv(a, in, sizeof(in), MSG_DONTWAIT) < 0 && errno == EAGAIN,
	      "the sender does not hear its own broadcast", "errno %d", errno);

	{
		uint32_t mem[4] = { 0 };
		socklen_t len = 0;

		check(getsockopt(c, SOL_NETLINK, NETLINK_LIST_MEMBERSHIPS, mem, &len) == 0 &&
			      len == 4,
		      "listing memberships with no room gives the size needed", "%u", len);
		len = sizeof(mem);
		check(getsockopt(c, SOL_NETLINK, NETLINK_LIST_MEMBERSHIPS, mem, &len) == 0 &&
			      len == 4 && mem[0] == 1u << 31,
		      "and then the bitmap with group 32", "%u %#x", len, mem[0]);
	}
	check(nl_join(c, 0) == -EINVAL, "joining group 0 gives EINVAL", "errno %d", errno);
	{
		int g = 32;
		struct sockaddr_nl me;
		socklen_t len = sizeof(me);

		setsockopt(c, SOL_NETLINK, NETLINK_DROP_MEMBERSHIP, &g, sizeof(g));
		getsockname(c, (struct sockaddr *)&me, &len);
		check(me.nl_groups == 0, "dropping the membership clears it", "%#x", me.nl_groups);
	}

	/* Option values: a short buffer and a normal one. */
	{
		int v = 5;
		socklen_t len = 2;

		check(getsockopt(b, SOL_NETLINK, NETLINK_PKTINFO, &v, &len) < 0 && errno == EINVAL,
		      "a 2-byte option buffer gives EINVAL", "errno %d", errno);
		long long big = -1;

		len = sizeof(big);
		check(getsockopt(b, SOL_NETLINK, NETLINK_PKTINFO, &big, &len) == 0 && len == 4 &&
			      (int)big == 1,
		      "an 8-byte buffer gets length 4 and the value", "len %u val %d", len, (int)big);
		check(getsockopt(b, SOL_NETLINK, 99, &v, &len) < 0 && errno == ENOPROTOOPT,
		      "an unknown option gives ENOPROTOOPT", "errno %d", errno);
	}

	/* Subscribing on protocol 2 needs CAP_NET_ADMIN; sending does not. */
	{
		pid_t pid = fork();

		if (pid == 0) {
			int s = nl_open(NETLINK_USERSOCK);
			int bad = 0;

			if (setuid(65534))
				_exit(10);
			if (nl_join(s, 3) != -EPERM)
				bad |= 1;
			if (nl_bind(s, 0, 1) != -EPERM)
				bad |= 2;
			if (send_to(s, nl_portid(a), 0, "x", 1, 0) != 1)
				bad |= 4;
			_exit(bad);
		}
		int st;

		waitpid(pid, &st, 0);
		check(WIFEXITED(st) && WEXITSTATUS(st) == 0,
		      "an unprivileged process may send but not subscribe on protocol 2",
		      "status %#x", st);
	}
	close(a);
	close(b);
	close(c);
}

static void proc_listing(void)
{
	int a = nl_open(NETLINK_USERSOCK);
	static char buf[16384];
	char *text = buf;
	char want[32];

	nl_bind(a, 6543210, 0);
	if (read_whole("/proc/net/netlink", buf, sizeof(buf)) < 0)
		text = NULL;
	check(text && strncmp(text, "sk       Eth Pid    Groups   Rmem     Wmem     Dump", 50) == 0,
	      "/proc/net/netlink starts with its header", "%.60s", text ? text : "(none)");
	snprintf(want, sizeof(want), " 2   6543210");
	check(text && strstr(text, want), "it lists the bound socket", "%s", text ? text : "");
	/* The kernel's own generic-netlink socket sits at port 0. */
	check(text && strstr(text, " 16  0      "), "and the kernel socket of protocol 16", "%s",
	      text ? text : "");
	close(a);
}

/* A request to the controller for family name, with flags and seq. */
static void ctrl_request(struct nl_msg *m, uint16_t flags, uint32_t seq, const char *name)
{
	struct genlmsghdr *g = nl_msg_init(m, GENL_ID_CTRL, flags, seq, sizeof(*g));

	g->cmd = CTRL_CMD_GETFAMILY;
	g->version = 1;
	if (name)
		nl_attr_put_str(m, CTRL_ATTR_FAMILY_NAME, name);
}

/* Reads whatever is queued (without waiting): counts of error messages
 * and of other messages, the error values and lengths in order. */
struct drained {
	int errors, others;
	int err[8];
	unsigned int len[8];
	uint32_t seq[8];
};

static void drain(int fd, struct drained *d)
{
	static char buf[65536] __attribute__((aligned(8)));
	long n;

	memset(d, 0, sizeof(*d));
	while ((n = nl_recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
		int len = (int)n;
		struct nlmsghdr *nlh;

		for (nlh = (struct nlmsghdr *)buf; NLMSG_OK(nlh, len); nlh = NLMSG_NEXT(nlh, len)) {
			if (nlh->nlmsg_type == NLMSG_ERROR) {
				if (d->errors < 8) {
					d->err[d->errors] = ((struct nlmsgerr *)NLMSG_DATA(nlh))->error;
					d->len[d->errors] = nlh->nlmsg_len;
					d->seq[d->errors] = nlh->nlmsg_seq;
				}
				d->errors++;
			} else {
				d->others++;
			}
		}
	}
}

static void requests(void)
{
	int fd = nl_open(NETLINK_GENERIC);
	struct nl_msg m[3];
	char buf[3 * sizeof(struct nl_msg)];
	size_t off = 0;
	struct drained d;
	int i, one = 1;

	nl_bind(fd, 0, 0);

	/* Three requests in one buffer; only the second asks for an ack. */
	for (i = 0; i < 3; i++) {
		ctrl_request(&m[i], NLM_F_REQUEST | (i == 1 ? NLM_F_ACK : 0), 100 + i, "nlctrl");
		memcpy(buf + off, &m[i], m[i].nlh.nlmsg_len);
		off += NLMSG_ALIGN(m[i].nlh.nlmsg_len);
	}
	nl_send_raw(fd, buf, off);
	drain(fd, &d);
	check(d.others == 3 && d.errors == 1 && d.err[0] == 0 && d.seq[0] == 101,
	      "of three requests only the second is acknowledged", "%d replies, %d acks (seq %u)",
	      d.others, d.errors, d.seq[0]);

	/* A 100-byte request to an unknown family: the error carries it. */
	{
		struct nl_msg r;

		nl_msg_init(&r, 0x3ff, NLM_F_REQUEST, 7, 84);
		nl_send(fd, &r);
		drain(fd, &d);
		check(d.errors == 1 && d.err[0] == -ENOENT && d.len[0] == 120,
		      "the error reply to a 100-byte request is 120 bytes", "%d errors, %d, len %u",
		      d.errors, d.err[0], d.len[0]);
		setsockopt(fd, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof(one));
		nl_send(fd, &r);
		drain(fd, &d);
		check(d.errors == 1 && d.len[0] == 36, "with capped acknowledgements it is 36",
		      "len %u", d.len[0]);
		one = 0;
		setsockopt(fd, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof(one));
	}

	/* Framing and control messages. */
	{
		static const struct {
			uint32_t len;
			uint16_t type, flags;
			int errors, err;
			const char *name;
		} cases[] = {
			{ 12, GENL_ID_CTRL, NLM_F_REQUEST | NLM_F_ACK, 0, 0,
			  "a message of length 12 gets no reply" },
			{ 20, GENL_ID_CTRL, NLM_F_ACK, 1, 0,
			  "a message without the request flag is only acknowledged" },
			{ 20, NLMSG_DONE, NLM_F_REQUEST | NLM_F_ACK, 1, 0,
			  "a control type is not dispatched, only acknowledged" },
			{ 20, NLMSG_DONE, NLM_F_REQUEST, 0, 0,
			  "a control type without the ack flag gets nothing" },
			{ 16, GENL_ID_CTRL, NLM_F_REQUEST, 1, -EINVAL,
			  "a request too short for its family gets EINVAL" },
			{ 20, GENL_ID_CTRL, NLM_F_REQUEST, 1, -EOPNOTSUPP,
			  "an unknown command gets EOPNOTSUPP" },
		};
		unsigned int k;

		for (k = 0; k < sizeof(cases) / sizeof(cases[0]); k++) {
			struct nl_msg r;

			nl_msg_init(&r, cases[k].type, cases[k].flags, 50 + k, 4);
			r.nlh.nlmsg_len = cases[k].len;
			nl_send_raw(fd, &r, cases[k].len < 20 ? 16 : cases[k].len);
			drain(fd, &d);
			check(d.errors == cases[k].errors && d.others == 0 &&
				      (!d.errors || d.err[0] == cases[k].err),
			      cases[k].name, "%d errors (%d), %d others", d.errors, d.err[0], d.others);
		}
	}
	close(fd);
}

static int dump_families;
static void count_family(const struct nlmsghdr *nlh, void *arg)
{
	struct nlattr *tb[CTRL_ATTR_MAX + 1];

	nl_parse_msg(tb, CTRL_ATTR_MAX, nlh, GENL_HDRLEN);
	if (tb[CTRL_ATTR_FAMILY_ID] && nl_attr_u16(tb[CTRL_ATTR_FAMILY_ID]) == GENL_ID_CTRL &&
	    (nlh->nlmsg_flags & NLM_F_MULTI))
		dump_families++;
}

static void dumps(void)
{
	int fd = nl_open(NETLINK_GENERIC), reads;
	struct nl_msg m;
	long n;
	struct drained d;

	nl_bind(fd, 0, 0);
	ctrl_request(&m, NLM_F_REQUEST | NLM_F_DUMP | NLM_F_ACK, 900, NULL);
	n = nl_dump(fd, &m, NL_BUF_SIZE, count_family, NULL, &reads);
	check(n >= 1 && dump_families == 1 && reads >= 2,
	      "a controller dump lists nlctrl and ends in NLMSG_DONE", "%ld, nlctrl %d, %d reads",
	      n, dump_families, reads);
	drain(fd, &d);
	check(d.errors == 0 && d.others == 0, "a dump is not acknowledged", "%d errors %d others",
	      d.errors, d.others);

	/* A second dump while the first waits for its reader. */
	ctrl_request(&m, NLM_F_REQUEST | NLM_F_DUMP, 901, NULL);
	nl_send(fd, &m);
	ctrl_request(&m, NLM_F_REQUEST | NLM_F_DUMP, 902, NULL);
	nl_send(fd, &m);
	{
		static char buf[65536] __attribute__((aligned(8)));
		int busy = 0, done = 0, loops = 0;

		while (loops++ < 10 && !done) {
			int len = (int)nl_recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
			struct nlmsghdr *nlh;

			if (len <= 0)
				break;
			for (nlh = (struct nlmsghdr *)buf; NLMSG_OK(nlh, len); nlh = NLMSG_NEXT(nlh, len)) {
				if (nlh->nlmsg_type == NLMSG_ERROR && nlh->nlmsg_seq == 902 &&
				    ((struct nlmsgerr *)NLMSG_DATA(nlh))->error == -EBUSY)
					busy = 1;
				if (nlh->nlmsg_type == NLMSG_DONE && nlh->nlmsg_seq == 901)
					done = 1;
			}
		}
		check(busy && done, "a second concurrent dump gets EBUSY, the first one ends",
		      "busy %d done %d", busy, done);
	}
	close(fd);
}

/* Uevents: the kernel's protocol-15 socket reaches a listener of group 1. */
static void uevents(void)
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
	static char buf[4096];
	struct pollfd p = { fd, POLLIN, 0 };
	long n = -1;
	int w;

	check(nl_bind(fd, 0, 1) == 0, "a uevent listener joins group 1", "errno %d", errno);
	w = open("/sys/class/tty/ttyS0/uevent", O_WRONLY);
	check(w >= 0 && write(w, "change\n", 7) == 7, "a change event is asked for", "errno %d",
	      errno);
	if (w >= 0)
		close(w);
	/* Other devices may speak first: look for ttyS0's. */
	while (poll(&p, 1, 30000) > 0) {
		n = nl_recv(fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);
		if (n > 0) {
			buf[n] = 0;
			if (!strncmp(buf, "change@", 7) && strstr(buf, "/ttyS0"))
				break;
		}
		n = -1;
	}
	check(n > 0 && memmem(buf, (size_t)n, "ACTION=change", 14) &&
		      memmem(buf, (size_t)n, "DEVNAME=ttyS0", 14),
	      "the listener receives the event with its variables", "%ld %s", n, n > 0 ? buf : "");
	close(fd);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	creation();
	port_ids();
	delivery();
	groups();
	proc_listing();
	requests();
	dumps();
	uevents();
	return tap_end();
}
