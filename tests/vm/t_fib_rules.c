/* Policy-rule messages from user space for a family that has registered
 * no rules: requests are refused with EAFNOSUPPORT (after the header
 * check); a dump of every family lists only IPv4's three default rules. */
#include "tap.h"

#include <stdint.h>
#include <sys/socket.h>
#include <kovra/netlink.h>
#include <kovra/rtnetlink.h>
#include <kovra/fib_rules.h>

#define AF_NL 16

struct req {
	struct nlmsghdr h;
	struct fib_rule_hdr frh;
	char attrs[64];
};

/* The error of the request's acknowledgement (0 or -errno). */
static int transact(int fd, struct req *r)
{
	char buf[4096];
	int n;

	r->h.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
	if (send(fd, r, r->h.nlmsg_len, 0) < 0)
		return -1000 - errno;
	for (;;) {
		n = recv(fd, buf, sizeof(buf), 0);
		if (n < 0)
			return -1000 - errno;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n);
		     h = NLMSG_NEXT(h, n))
			if (h->nlmsg_seq == r->h.nlmsg_seq && h->nlmsg_type == NLMSG_ERROR)
				return ((struct nlmsgerr *)NLMSG_DATA(h))->error;
	}
}

int main(int argc, char **argv)
{
	struct sockaddr_nl sa = { .nl_family = AF_NL };
	static const struct {
		const char *name;
		int type, len, family;
		int want;
	} cases[] = {
		{ "newrule_unknown_family_eafnosupport", RTM_NEWRULE,
		  sizeof(struct fib_rule_hdr), 200, -EAFNOSUPPORT },
		{ "delrule_unknown_family_eafnosupport", RTM_DELRULE,
		  sizeof(struct fib_rule_hdr), 200, -EAFNOSUPPORT },
		{ "newrule_short_header_einval", RTM_NEWRULE, 4, 2, -EINVAL },
	};
	struct req r;
	char buf[4096];
	int fd, n, seq = 1, done = 0, rules = 0, others = 0;

	tap_start(argv[0]);
	fd = socket(AF_NL, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
	check(fd >= 0 && bind(fd, (struct sockaddr *)&sa, sizeof(sa)) == 0, "route_socket",
	      "errno %d", errno);
	if (fd < 0)
		return tap_end();

	for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		memset(&r, 0, sizeof(r));
		r.h.nlmsg_len = NLMSG_LENGTH(cases[i].len);
		r.h.nlmsg_type = cases[i].type;
		r.h.nlmsg_seq = ++seq;
		r.frh.family = cases[i].family;
		r.frh.action = FR_ACT_TO_TBL;
		n = transact(fd, &r);
		check(n == cases[i].want, cases[i].name, "got %d", n);
	}

	memset(&r, 0, sizeof(r));
	r.h.nlmsg_len = NLMSG_LENGTH(1);
	r.h.nlmsg_type = RTM_GETRULE;
	r.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	r.h.nlmsg_seq = ++seq;
	if (send(fd, &r, r.h.nlmsg_len, 0) < 0) {
		check(0, "dump_all_ipv4_defaults", "send errno %d", errno);
		return tap_end();
	}
	while (!done) {
		n = recv(fd, buf, sizeof(buf), 0);
		if (n <= 0)
			break;
		for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
			if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
				done = h->nlmsg_type;
			else if (h->nlmsg_type == RTM_NEWRULE &&
				 ((struct fib_rule_hdr *)NLMSG_DATA(h))->family == 2)
				rules++;
			else
				others++;
		}
	}
	check(done == NLMSG_DONE && rules == 3 && others == 0, "dump_all_ipv4_defaults",
	      "end %d, %d IPv4 rules, %d others", done, rules, others);
	close(fd);
	return tap_end();
}
