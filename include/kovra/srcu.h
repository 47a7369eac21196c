/* Sleepable read-copy update: readers may sleep inside their read-side
 * section; a writer's synchronize_srcu waits for every reader of the same
 * srcu_struct that was inside a section when it was called.
 *
 * Until the real grace-period machinery exists the structure counts the
 * readers that are inside a section, and synchronize_srcu waits until that
 * count has been seen at zero: later readers can only delay it, never make
 * it end early.
 */
#ifndef KOVRA_SRCU_H
#define KOVRA_SRCU_H

#include <kovra/types.h>

struct srcu_struct {
	atomic_long_t nr_readers;
	bool initialised;
};

KOVRA_BEGIN_DECLS
/* 0, or a negative errno when the state cannot be set up. */
int init_srcu_struct(struct srcu_struct *sp);
void cleanup_srcu_struct(struct srcu_struct *sp);
/* Returns the index that the matching unlock takes. */
int srcu_read_lock(struct srcu_struct *sp);
void srcu_read_unlock(struct srcu_struct *sp, int idx);
void synchronize_srcu(struct srcu_struct *sp);
KOVRA_END_DECLS

#endif
