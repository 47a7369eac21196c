/* Netlink from user space for the VM tests: open and bind sockets, build
 * requests with attributes, send them, and read acknowledgements, replies
 * and dumps.  Header-only, like the other shared test headers; every
 * function returns a negative errno on failure. */
#ifndef KOVRA_VM_LIB_NL_H
#define KOVRA_VM_LIB_NL_H

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <kovra/netlink.h>

#define NL_BUF_SIZE 32768

/* A request being built: the message starts at buf, aligned for headers. */
struct nl_msg {
	union {
		struct nlmsghdr nlh;
		char buf[8192];
	};
};

static inline int nl_open(int protocol)
{
	int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);

	return fd < 0 ? -errno : fd;
}

static inline int nl_bind(int fd, uint32_t portid, uint32_t groups)
{
	struct sockaddr_nl a = { .nl_family = AF_NETLINK, .nl_pid = portid, .nl_groups = groups };

	return bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0 ? -errno : 0;
}

/* The socket's own port id (0 while unbound). */
static inline uint32_t nl_portid(int fd)
{
	struct sockaddr_nl a;
	socklen_t len = sizeof(a);

	memset(&a, 0, sizeof(a));
	if (getsockname(fd, (struct sockaddr *)&a, &len) < 0)
		return 0;
	return a.nl_pid;
}

static inline int nl_join(int fd, int group)
{
	return setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof(group)) < 0 ?
		       -errno : 0;
}

/* Starts a message of type with flags and seq; hdrlen bytes of a family
 * header (zeroed) follow and are returned. */
static inline void *nl_msg_init(struct nl_msg *m, uint16_t type, uint16_t flags, uint32_t seq,
				size_t hdrlen)
{
	memset(m, 0, sizeof(*m));
	m->nlh.nlmsg_len = NLMSG_LENGTH(hdrlen);
	m->nlh.nlmsg_type = type;
	m->nlh.nlmsg_flags = flags;
	m->nlh.nlmsg_seq = seq;
	return NLMSG_DATA(&m->nlh);
}

/* Appends an attribute; returns it. */
static inline struct nlattr *nl_attr_put(struct nl_msg *m, uint16_t type, const void *data,
					 size_t len)
{
	struct nlattr *a = (struct nlattr *)(m->buf + NLMSG_ALIGN(m->nlh.nlmsg_len));

	a->nla_type = type;
	a->nla_len = (uint16_t)(NLA_HDRLEN + len);
	if (len)
		memcpy((char *)a + NLA_HDRLEN, data, len);
	m->nlh.nlmsg_len = NLMSG_ALIGN(m->nlh.nlmsg_len) + NLA_ALIGN(a->nla_len);
	return a;
}

static inline struct nlattr *nl_attr_put_u32(struct nl_msg *m, uint16_t type, uint32_t v)
{
	return nl_attr_put(m, type, &v, sizeof(v));
}

static inline struct nlattr *nl_attr_put_u16(struct nl_msg *m, uint16_t type, uint16_t v)
{
	return nl_attr_put(m, type, &v, sizeof(v));
}

static inline struct nlattr *nl_attr_put_str(struct nl_msg *m, uint16_t type, const char *s)
{
	return nl_attr_put(m, type, s, strlen(s) + 1);
}

/* A nest: open with nl_nest_start, close with nl_nest_end. */
static inline struct nlattr *nl_nest_start(struct nl_msg *m, uint16_t type)
{
	return nl_attr_put(m, type, NULL, 0);
}

static inline void nl_nest_end(struct nl_msg *m, struct nlattr *nest)
{
	nest->nla_len = (uint16_t)(m->buf + m->nlh.nlmsg_len - (char *)nest);
}

/* Sends len bytes at buf to the kernel (port 0): bytes sent or -errno. */
static inline long nl_send_raw(int fd, const void *buf, size_t len)
{
	struct sockaddr_nl k = { .nl_family = AF_NETLINK };
	ssize_t n = sendto(fd, buf, len, 0, (struct sockaddr *)&k, sizeof(k));

	return n < 0 ? -errno : n;
}

static inline long nl_send(int fd, struct nl_msg *m)
{
	return nl_send_raw(fd, m, m->nlh.nlmsg_len);
}

/* One datagram: its length or -errno. */
static inline long nl_recv(int fd, void *buf, size_t len, int flags)
{
	ssize_t n = recv(fd, buf, len, flags);

	return n < 0 ? -errno : n;
}

/* The attributes of a stream in tb[0..max] (later ones win; tb zeroed). */
static inline void nl_parse_attrs(struct nlattr **tb, int max, const void *head, int len)
{
	const struct nlattr *a = (const struct nlattr *)head;

	memset(tb, 0, sizeof(*tb) * (size_t)(max + 1));
	while (len >= NLA_HDRLEN && a->nla_len >= NLA_HDRLEN && a->nla_len <= len) {
		int type = a->nla_type & NLA_TYPE_MASK;

		if (type <= max)
			tb[type] = (struct nlattr *)a;
		len -= NLA_ALIGN(a->nla_len);
		a = (const struct nlattr *)((const char *)a + NLA_ALIGN(a->nla_len));
	}
}

/* The attributes behind a message's family header of hdrlen bytes. */
static inline void nl_parse_msg(struct nlattr **tb, int max, const struct nlmsghdr *nlh,
				size_t hdrlen)
{
	nl_parse_attrs(tb, max, (const char *)NLMSG_DATA(nlh) + NLMSG_ALIGN(hdrlen),
		       (int)nlh->nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(hdrlen)));
}

static inline void *nl_attr_data(const struct nlattr *a)
{
	return (char *)a + NLA_HDRLEN;
}

static inline int nl_attr_len(const struct nlattr *a)
{
	return a->nla_len - NLA_HDRLEN;
}

static inline uint32_t nl_attr_u32(const struct nlattr *a)
{
	uint32_t v;

	memcpy(&v, nl_attr_data(a), sizeof(v));
	return v;
}

static inline uint16_t nl_attr_u16(const struct nlattr *a)
{
	uint16_t v;

	memcpy(&v, nl_attr_data(a), sizeof(v));
	return v;
}

/* Reads until the error message answering seq: its error (0 for an
 * acknowledgement), -EPROTO for a stray reply, or the read's -errno.
 * When reply is non-null, a non-error message with seq is copied there
 * (up to reply_len bytes) and reading goes on to the acknowledgement only
 * if want_ack is set; without an acknowledgement the reply's length is
 * returned. */
static inline long nl_transact(int fd, struct nl_msg *m, void *reply, size_t reply_len)
{
	static char buf[NL_BUF_SIZE] __attribute__((aligned(8)));
	uint32_t seq = m->nlh.nlmsg_seq;
	long n = nl_send(fd, m);

	if (n < 0)
		return n;
	for (;;) {
		struct nlmsghdr *nlh;
		int len;

		n = nl_recv(fd, buf, sizeof(buf), 0);
		if (n < 0)
			return n;
		len = (int)n;
		for (nlh = (struct nlmsghdr *)buf; NLMSG_OK(nlh, len); nlh = NLMSG_NEXT(nlh, len)) {
			if (nlh->nlmsg_seq != seq)
				continue;
			if (nlh->nlmsg_type == NLMSG_ERROR) {
				struct nlmsgerr *e = (struct nlmsgerr *)NLMSG_DATA(nlh);

				return e->error;
			}
			if (!reply)
				return -EPROTO;
			memcpy(reply, nlh, nlh->nlmsg_len < reply_len ? nlh->nlmsg_len : reply_len);
			if (!(m->nlh.nlmsg_flags & NLM_F_ACK))
				return nlh->nlmsg_len;
		}
	}
}

/* Sends a dump request and hands each reply message to fn until the
 * end-of-dump message: the number of messages, the end message's
 * negative value, an error reply's error, or -errno.  *reads, when
 * non-null, receives the number of receive calls it took. */
static inline long nl_dump(int fd, struct nl_msg *m, size_t read_len,
			   void (*fn)(const struct nlmsghdr *nlh, void *arg), void *arg, int *reads)
{
	static char buf[NL_BUF_SIZE] __attribute__((aligned(8)));
	uint32_t seq = m->nlh.nlmsg_seq;
	long n = nl_send(fd, m), count = 0;

	if (reads)
		*reads = 0;
	if (n < 0)
		return n;
	if (read_len > sizeof(buf))
		read_len = sizeof(buf);
	for (;;) {
		struct nlmsghdr *nlh;
		int len;

		n = nl_recv(fd, buf, read_len, 0);
		if (n < 0)
			return n;
		if (reads)
			(*reads)++;
		len = (int)n;
		for (nlh = (struct nlmsghdr *)buf; NLMSG_OK(nlh, len); nlh = NLMSG_NEXT(nlh, len)) {
			if (nlh->nlmsg_seq != seq)
				continue;
			if (nlh->nlmsg_type == NLMSG_DONE) {
				int v;

				memcpy(&v, NLMSG_DATA(nlh), sizeof(v));
				return v < 0 ? v : count;
			}
			if (nlh->nlmsg_type == NLMSG_ERROR)
				return ((struct nlmsgerr *)NLMSG_DATA(nlh))->error;
			count++;
			if (fn)
				fn(nlh, arg);
		}
	}
}

#endif
