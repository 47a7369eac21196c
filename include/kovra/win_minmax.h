/* The running maximum or minimum of a measurement over a sliding time
 * window, kept in three samples. */
#ifndef KOVRA_WIN_MINMAX_H
#define KOVRA_WIN_MINMAX_H

#include <kovra/types.h>

struct minmax_sample {
	u32 t;	/* time of the measurement */
	u32 v;	/* its value */
};

/* The best, second-best and third-best choices, oldest first. */
struct minmax {
	struct minmax_sample s[3];
};

KOVRA_BEGIN_DECLS
static inline u32 minmax_get(const struct minmax *m)
{
	return m->s[0].v;
}

static inline u32 minmax_reset(struct minmax *m, u32 t, u32 meas)
{
	struct minmax_sample val = { t, meas };

	m->s[2] = m->s[1] = m->s[0] = val;
	return m->s[0].v;
}

u32 minmax_running_max(struct minmax *m, u32 win, u32 t, u32 meas);
u32 minmax_running_min(struct minmax *m, u32 win, u32 t, u32 meas);
KOVRA_END_DECLS

#endif
