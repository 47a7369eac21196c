/* Trap set-up and device interrupt vectors: not built yet.  The early
 * exception gates installed by the entry code stay in place. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <asm/setup_arch.h>

KOVRA_BEGIN_DECLS

void early_trap_init(void) {}
void early_trap_pf_init(void) {}
void trap_init(void) {}
void init_IRQ(void) {}
void init_espfix_bsp(void) {}

KOVRA_END_DECLS
