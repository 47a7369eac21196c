/* Host stand-ins for the uevent tests: kernel netlink sockets that record
 * what is broadcast on them, packet buffers that can be made to fail, and
 * a sysfs that keeps no nodes. */
#ifndef UEVENT_ENV_H
#define UEVENT_ENV_H

/* The C++ library first: the kernel's "current" is a macro. */
#include <string>
#include <vector>
#include <kovra/kobject.h>
#include <kovra/sock.h>

/* A kernel netlink socket: the generic socket and what the test sees. */
struct host_sock {
	struct sock sk;
	bool listening;
	int result;			/* what a broadcast on it returns */
	std::vector<std::string> sent;	/* each message's bytes */
	unsigned int group, dst_group, portid;
};

struct uevent_host_env {
	std::vector<struct host_sock *> socks;	/* made by __netlink_kernel_create */
	bool fail_create;			/* the next socket cannot be made */
	int fail_alloc;				/* the next n packet buffers fail */
	int filtered;				/* broadcasts whose filter refused */
};

extern uevent_host_env uevent_host;
namespace kovra {
extern std::string host_log;		/* printk_capture.cpp */
extern char host_last_warning[512];	/* bug.cpp */
extern int host_warn_count;
}
/* Forgets every socket (after the test released them). */
void uevent_host_reset(void);

#endif
