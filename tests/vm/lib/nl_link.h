/* Routing-netlink steps the network programs share: the dummy module
 * loaded (no devices of its own), a dummy link made, a link's flags
 * changed and an IPv4 address added.  Each answers 0 or -errno; the
 * requests number themselves from seqno, which a program's own requests
 * use too. */
#ifndef KOVRA_VM_LIB_NL_LINK_H
#define KOVRA_VM_LIB_NL_LINK_H

#include "nl.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <kovra/rtnetlink.h>
#include <kovra/if_addr.h>

#define MODPATH "/lib/modules/dummy.ko"
#define IFLA_IFNAME_ 3
#define IFLA_LINKINFO_ 18
#define IFLA_INFO_KIND_ 1

static uint32_t seqno = 1;

static inline long link_flags(int fd, int ifindex, unsigned int flags, unsigned int change)
{
	struct nl_msg m;
	struct ifinfomsg *ifi = (struct ifinfomsg *)nl_msg_init(&m, RTM_NEWLINK,
								NLM_F_REQUEST | NLM_F_ACK, ++seqno,
								sizeof(*ifi));

	ifi->ifi_index = ifindex;
	ifi->ifi_flags = flags;
	ifi->ifi_change = change;
	return nl_transact(fd, &m, NULL, 0);
}

static inline long link_up(int fd, int ifindex)
{
	return link_flags(fd, ifindex, IFF_UP, IFF_UP);
}

static inline long new_dummy(int fd, const char *name)
{
	struct nl_msg m;
	struct nlattr *li;

	nl_msg_init(&m, RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, ++seqno,
		    sizeof(struct ifinfomsg));
	nl_attr_put_str(&m, IFLA_IFNAME_, name);
	li = nl_nest_start(&m, IFLA_LINKINFO_);
	nl_attr_put_str(&m, IFLA_INFO_KIND_, "dummy");
	nl_nest_end(&m, li);
	return nl_transact(fd, &m, NULL, 0);
}

/* Already loaded counts as loaded. */
static inline long load_dummy(void)
{
	int fd = open(MODPATH, O_RDONLY);
	long r;

	if (fd < 0)
		return -errno;
	r = syscall(SYS_finit_module, fd, "numdummies=0", 0) ? -errno : 0;
	close(fd);
	return r == -EEXIST ? 0 : r;
}

static inline long addr_add(int fd, int ifindex, const char *local, int plen)
{
	struct nl_msg m;
	struct ifaddrmsg *ifa = (struct ifaddrmsg *)nl_msg_init(
		&m, RTM_NEWADDR, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, ++seqno,
		sizeof(*ifa));

	ifa->ifa_family = AF_INET;
	ifa->ifa_prefixlen = (uint8_t)plen;
	ifa->ifa_index = (uint32_t)ifindex;
	nl_attr_put_u32(&m, IFA_LOCAL, inet_addr(local));
	nl_attr_put_u32(&m, IFA_ADDRESS, inet_addr(local));
	return nl_transact(fd, &m, NULL, 0);
}

#endif
