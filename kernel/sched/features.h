/* The scheduler's feature switches by name, for the debugfs file that
 * shows and sets them. */
#ifndef KOVRA_SCHED_FEATURES_H
#define KOVRA_SCHED_FEATURES_H

#include <kovra/types.h>

#define SCHED_FEAT_NR 16

KOVRA_BEGIN_DECLS
/* Feature i is bit i of the mask. */
extern const char *const sched_feat_names[SCHED_FEAT_NR];
/* Applies one switch, "NAME" or "NO_NAME" (already stripped), to *mask:
 * the feature's number, or -EINVAL for an unknown name. */
int sched_feat_apply(const char *cmp, unsigned int *mask);
KOVRA_END_DECLS

#endif
