/* The machine-level restart, halt and power-off, and the crash path's hold
 * on the other CPUs. */
#ifndef ASM_X86_REBOOT_H
#define ASM_X86_REBOOT_H

#include <kovra/types.h>

struct pt_regs;

struct machine_ops {
	void (*restart)(char *cmd);
	void (*halt)(void);
	void (*power_off)(void);
	void (*shutdown)(void);
	void (*crash_shutdown)(struct pt_regs *regs);
	void (*emergency_restart)(void);
};

typedef void (*nmi_shootdown_cb)(int cpu, struct pt_regs *regs);

KOVRA_BEGIN_DECLS
extern struct machine_ops machine_ops;
/* Set while the restart in progress is an emergency one. */
extern int reboot_emergency;
void native_machine_shutdown(void);
void native_machine_crash_shutdown(struct pt_regs *regs);
/* Asks the BIOS for a reset (type 0); never returns. */
__noreturn void machine_real_restart(unsigned int type);
/* Stops every other online CPU in NMI context after callback(cpu, regs). */
void nmi_shootdown_cpus(nmi_shootdown_cb callback);
/* Lets this CPU answer a crash shoot-down while it waits in an NMI. */
void run_crash_ipi_callback(struct pt_regs *regs);
KOVRA_END_DECLS

#endif
