/* What sched_setattr and sched_getattr exchange, and the flags the
 * policy calls take beside the policy numbers. */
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

#endif
