/* Controls of the slab host environment (shim/slab_env.cpp). */
#ifndef SLAB_ENV_H
#define SLAB_ENV_H

#include <kovra/types.h>

namespace kovra {
/* What the layout engine's per-CPU set-up and shutdown answer. */
extern int slab_env_setup_cpu_cache_result;
extern int slab_env_shutdown_result;
/* Calls of the layout engine's release. */
extern int slab_env_release_calls;
/* Calls of dump_stack and rcu_barrier. */
extern int slab_env_dump_stack_calls;
extern int slab_env_rcu_barrier_calls;

/* Brings the caches up as start-up does (cache of caches, the 128-byte
 * class, the other classes and their DMA twins) over host memory. */
void slab_env_boot(void);
/* Frees every cache made since, and forgets the boot. */
void slab_env_teardown(void);
}

#endif
