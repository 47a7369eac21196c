/* The state counts of a control group's tasks, as the "TASKSTATS"
 * generic-netlink family reports them. */
#ifndef _UAPI_KOVRA_CGROUPSTATS_H
#define _UAPI_KOVRA_CGROUPSTATS_H

#include <stdint.h>
#include <kovra/taskstats.h>

struct cgroupstats {
	uint64_t nr_sleeping;		/* interruptible sleep */
	uint64_t nr_running;
	uint64_t nr_stopped;
	uint64_t nr_uninterruptible;
	uint64_t nr_io_wait;		/* other states, waiting for block I/O */
};

/* Commands, after those of the task records. */
enum {
	CGROUPSTATS_CMD_UNSPEC = __TASKSTATS_CMD_MAX,	/* 3 */
	CGROUPSTATS_CMD_GET,		/* request */
	CGROUPSTATS_CMD_NEW,		/* reply */
	__CGROUPSTATS_CMD_MAX,
};
#define CGROUPSTATS_CMD_MAX (__CGROUPSTATS_CMD_MAX - 1)

/* Attributes of replies. */
enum {
	CGROUPSTATS_TYPE_UNSPEC = 0,
	CGROUPSTATS_TYPE_CGROUP_STATS,	/* struct cgroupstats */
	__CGROUPSTATS_TYPE_MAX,
};
#define CGROUPSTATS_TYPE_MAX (__CGROUPSTATS_TYPE_MAX - 1)

/* Attributes of requests. */
enum {
	CGROUPSTATS_CMD_ATTR_UNSPEC = 0,
	CGROUPSTATS_CMD_ATTR_FD,	/* u32: descriptor of a group directory */
	__CGROUPSTATS_CMD_ATTR_MAX,
};
#define CGROUPSTATS_CMD_ATTR_MAX (__CGROUPSTATS_CMD_ATTR_MAX - 1)

#endif
