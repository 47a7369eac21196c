/* Process events as the connector delivers them to listeners, and the
 * control operations that subscribe and unsubscribe. */
#ifndef _UAPI_KOVRA_CN_PROC_H
#define _UAPI_KOVRA_CN_PROC_H

#include <stdint.h>

/* Data of a control message to {CN_IDX_PROC, CN_VAL_PROC}. */
enum proc_cn_mcast_op {
	PROC_CN_MCAST_LISTEN = 1,
	PROC_CN_MCAST_IGNORE = 2
};

/* One event record. */
struct proc_event {
	uint32_t what;
	uint32_t cpu;
	uint64_t __attribute__((aligned(8))) timestamp_ns;
	union {
		struct {
			uint32_t err;
		} ack;
		struct {
			int32_t parent_pid, parent_tgid;
			int32_t child_pid, child_tgid;
		} fork;
		struct {
			int32_t process_pid, process_tgid;
		} exec;
		struct {
			int32_t process_pid, process_tgid;
			union {
				uint32_t ruid;
				uint32_t rgid;
			} r;
			union {
				uint32_t euid;
				uint32_t egid;
			} e;
		} id;
		struct {
			int32_t process_pid, process_tgid;
		} sid;
		struct {
			int32_t process_pid, process_tgid;
			int32_t tracer_pid, tracer_tgid;
		} ptrace;
		struct {
			int32_t process_pid, process_tgid;
			char comm[16];
		} comm;
		struct {
			int32_t process_pid, process_tgid;
		} coredump;
		struct {
			int32_t process_pid, process_tgid;
			uint32_t exit_code, exit_signal;
		} exit;
	} event_data;
};

/* proc_event.what */
#define PROC_EVENT_NONE		0x00000000
#define PROC_EVENT_FORK		0x00000001
#define PROC_EVENT_EXEC		0x00000002
#define PROC_EVENT_UID		0x00000004
#define PROC_EVENT_GID		0x00000040
#define PROC_EVENT_SID		0x00000080
#define PROC_EVENT_PTRACE	0x00000100
#define PROC_EVENT_COMM		0x00000200
#define PROC_EVENT_COREDUMP	0x40000000
#define PROC_EVENT_EXIT		0x80000000

#endif
