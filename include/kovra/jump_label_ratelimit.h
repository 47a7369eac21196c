/* Static keys whose last disable is delayed, so that a key switched off
 * and on again quickly is not patched each time. */
#ifndef KOVRA_JUMP_LABEL_RATELIMIT_H
#define KOVRA_JUMP_LABEL_RATELIMIT_H

#include <kovra/jump_label.h>
#include <kovra/workqueue.h>

struct static_key_deferred {
	struct static_key key;
	unsigned long timeout;		/* the delay of the last disable, in ticks */
	struct delayed_work work;
};

KOVRA_BEGIN_DECLS
/* Sets the delay and prepares the delayed disable. */
void jump_label_rate_limit(struct static_key_deferred *key, unsigned long rl);
/* A disable whose patching, for the last one, waits for the delay. */
void static_key_slow_dec_deferred(struct static_key_deferred *key);
/* Waits for a pending delayed disable to run. */
void static_key_deferred_flush(struct static_key_deferred *key);
void jump_label_update_timeout(struct work_struct *work);
KOVRA_END_DECLS

#endif
