/* The feature switches' names, in bit order, and the parsing of one
 * switch as the debugfs file takes it. */
#include "features.h"
#include <kovra/errno.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

const char *const sched_feat_names[SCHED_FEAT_NR] = {
	"GENTLE_FAIR_SLEEPERS", "START_DEBIT", "NEXT_BUDDY", "LAST_BUDDY",
	"CACHE_HOT_BUDDY", "WAKEUP_PREEMPTION", "HRTICK", "DOUBLE_TICK",
	"LB_BIAS", "NONTASK_CAPACITY", "TTWU_QUEUE", "RT_PUSH_IPI",
	"FORCE_SD_OVERLAP", "RT_RUNTIME_SHARE", "LB_MIN", "ATTACH_AGE_LOAD",
};

int sched_feat_apply(const char *cmp, unsigned int *mask)
{
	bool neg = false;

	if (strncmp(cmp, "NO_", 3) == 0) {
		neg = true;
		cmp += 3;
	}
	for (int i = 0; i < SCHED_FEAT_NR; i++) {
		if (strcmp(cmp, sched_feat_names[i]) == 0) {
			if (neg)
				*mask &= ~(1U << i);
			else
				*mask |= 1U << i;
			return i;
		}
	}
	return -EINVAL;
}

KOVRA_END_DECLS
