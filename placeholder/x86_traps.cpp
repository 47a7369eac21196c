/* The idle routines and stopping other CPUs on this architecture: not
 * built yet.  Only the boot CPU runs, so there is no other CPU to stop. */
#include <kovra/kernel.h>
#include <asm/special_insns.h>

struct pt_regs;

KOVRA_BEGIN_DECLS

/* No idle routine exists yet. */
bool cpu_in_idle(unsigned long pc)
{
	return false;
}

void smp_send_stop(void) {}
void crash_smp_send_stop(void) {}

/* A CPU that lost the race for the panic stays here. */
void nmi_panic_self_stop(struct pt_regs *regs)
{
	for (;;)
		cpu_relax();
}

KOVRA_END_DECLS
