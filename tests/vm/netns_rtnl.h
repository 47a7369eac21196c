/* A program that configures its own network namespace over rtnetlink
 * starts here: the namespace, and a route socket bound in it. */
#ifndef KOVRA_VM_NETNS_RTNL_H
#define KOVRA_VM_NETNS_RTNL_H

#include <errno.h>
#include <sched.h>
#include "tap.h"
#include "lib/nl.h"

/* The route socket, or -1 when there is none (the failed check reported). */
static inline int netns_route_socket(void)
{
	int fd;

	if (unshare(CLONE_NEWNET)) {
		check(0, "unshare_netns", "errno %d", errno);
		return -1;
	}
	fd = nl_open(NETLINK_ROUTE);
	check(fd >= 0 && nl_bind(fd, 0, 0) == 0, "route_socket", "fd %d", fd);
	return fd;
}

#endif
