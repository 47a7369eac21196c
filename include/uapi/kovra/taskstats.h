/* Task statistics as the "TASKSTATS" generic-netlink family hands them to
 * user programs: the version-8 record, the commands and the attributes. */
#ifndef _UAPI_KOVRA_TASKSTATS_H
#define _UAPI_KOVRA_TASKSTATS_H

#include <stdint.h>

#define TASKSTATS_VERSION	8
#define TS_COMM_LEN		32

struct taskstats {
	uint16_t version;
	uint32_t ac_exitcode;
	uint8_t ac_flag;
	uint8_t ac_nice;
	uint64_t cpu_count __attribute__((aligned(8)));
	uint64_t cpu_delay_total;
	uint64_t blkio_count;
	uint64_t blkio_delay_total;
	uint64_t swapin_count;
	uint64_t swapin_delay_total;
	uint64_t cpu_run_real_total;
	uint64_t cpu_run_virtual_total;
	char ac_comm[TS_COMM_LEN];
	uint8_t ac_sched __attribute__((aligned(8)));
	uint8_t ac_pad[3];
	uint32_t ac_uid __attribute__((aligned(8)));
	uint32_t ac_gid;
	uint32_t ac_pid;
	uint32_t ac_ppid;
	uint32_t ac_btime;
	uint64_t ac_etime __attribute__((aligned(8)));
	uint64_t ac_utime;
	uint64_t ac_stime;
	uint64_t ac_minflt;
	uint64_t ac_majflt;
	uint64_t coremem;
	uint64_t virtmem;
	uint64_t hiwater_rss;
	uint64_t hiwater_vm;
	uint64_t read_char;
	uint64_t write_char;
	uint64_t read_syscalls;
	uint64_t write_syscalls;
	uint64_t read_bytes;
	uint64_t write_bytes;
	uint64_t cancelled_write_bytes;
	uint64_t nvcsw;
	uint64_t nivcsw;
	uint64_t ac_utimescaled;
	uint64_t ac_stimescaled;
	uint64_t cpu_scaled_run_real_total;
	uint64_t freepages_count;
	uint64_t freepages_delay_total;
};

#define TASKSTATS_GENL_NAME	"TASKSTATS"
#define TASKSTATS_GENL_VERSION	0x1

/* Commands. */
enum {
	TASKSTATS_CMD_UNSPEC = 0,
	TASKSTATS_CMD_GET,	/* request */
	TASKSTATS_CMD_NEW,	/* reply and exit notification */
	__TASKSTATS_CMD_MAX,
};
#define TASKSTATS_CMD_MAX (__TASKSTATS_CMD_MAX - 1)

/* Attributes of replies and notifications. */
enum {
	TASKSTATS_TYPE_UNSPEC = 0,
	TASKSTATS_TYPE_PID,		/* u32 */
	TASKSTATS_TYPE_TGID,		/* u32 */
	TASKSTATS_TYPE_STATS,		/* struct taskstats */
	TASKSTATS_TYPE_AGGR_PID,	/* nested: PID then STATS */
	TASKSTATS_TYPE_AGGR_TGID,	/* nested: TGID then STATS */
	TASKSTATS_TYPE_NULL,		/* padding */
	__TASKSTATS_TYPE_MAX,
};
#define TASKSTATS_TYPE_MAX (__TASKSTATS_TYPE_MAX - 1)

/* Attributes of requests. */
enum {
	TASKSTATS_CMD_ATTR_UNSPEC = 0,
	TASKSTATS_CMD_ATTR_PID,			/* u32 */
	TASKSTATS_CMD_ATTR_TGID,		/* u32 */
	TASKSTATS_CMD_ATTR_REGISTER_CPUMASK,	/* processor list string */
	TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK,	/* processor list string */
	__TASKSTATS_CMD_ATTR_MAX,
};
#define TASKSTATS_CMD_ATTR_MAX (__TASKSTATS_CMD_ATTR_MAX - 1)

#endif
