/* What sched_setattr and sched_getattr exchange, the flags the policy
 * calls take beside the policy numbers, and the flags of clone. */
#ifndef UAPI_KOVRA_SCHED_H
#define UAPI_KOVRA_SCHED_H

#include <stdint.h>

/* ORed into sched_setscheduler's policy; sched_getscheduler reports it. */
#define SCHED_RESET_ON_FORK	0x40000000
/* sched_attr.sched_flags */
#define SCHED_FLAG_RESET_ON_FORK	0x01

/* The first (and so far only) layout of the record. */
#define SCHED_ATTR_SIZE_VER0	48

struct sched_attr {
	uint32_t size;
	uint32_t sched_policy;
	uint64_t sched_flags;
	int32_t sched_nice;
	uint32_t sched_priority;
	uint64_t sched_runtime;
	uint64_t sched_deadline;
	uint64_t sched_period;
};

#ifdef __cplusplus
static_assert(sizeof(struct sched_attr) == SCHED_ATTR_SIZE_VER0, "sched_attr size");
static_assert(__builtin_offsetof(struct sched_attr, sched_nice) == 16, "sched_nice");
static_assert(__builtin_offsetof(struct sched_attr, sched_priority) == 20, "sched_priority");
static_assert(__builtin_offsetof(struct sched_attr, sched_runtime) == 24, "sched_runtime");
static_assert(__builtin_offsetof(struct sched_attr, sched_period) == 40, "sched_period");
#endif

/* Flags of clone and unshare; the low byte of clone's flags is the signal
 * a new process's parent gets at its exit. */
#define CSIGNAL			0x000000ff
#define CLONE_VM		0x00000100
#define CLONE_FS		0x00000200
#define CLONE_FILES		0x00000400
#define CLONE_SIGHAND		0x00000800
#define CLONE_PTRACE		0x00002000
#define CLONE_VFORK		0x00004000
#define CLONE_PARENT		0x00008000
#define CLONE_THREAD		0x00010000
#define CLONE_NEWNS		0x00020000
#define CLONE_SYSVSEM		0x00040000
#define CLONE_SETTLS		0x00080000
#define CLONE_PARENT_SETTID	0x00100000
#define CLONE_CHILD_CLEARTID	0x00200000
#define CLONE_UNTRACED		0x00800000
#define CLONE_CHILD_SETTID	0x01000000
#define CLONE_NEWCGROUP		0x02000000
#define CLONE_NEWUTS		0x04000000
#define CLONE_NEWIPC		0x08000000
#define CLONE_NEWUSER		0x10000000
#define CLONE_NEWPID		0x20000000
#define CLONE_NEWNET		0x40000000
#define CLONE_IO		0x80000000

#endif
