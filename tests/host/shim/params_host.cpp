/* Host stand-ins for what the parameter code uses of other subsystems:
 * the interrupt flag, the taint mask and whether the allocator is up.
 * Tests may change host_slab_available and kovra_host_irqflags. */
#include <kovra/irqflags.h>
#include <kovra/taint.h>

/* Interrupts off, as during start-up. */
unsigned long kovra_host_irqflags;

namespace kovra {

unsigned long tainted_mask;
bool host_slab_available = true;

void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok)
{
	tainted_mask |= 1UL << flag;
}

bool slab_is_available(void)
{
	return host_slab_available;
}

} // namespace kovra
