/* The idle routines of this architecture and the idle notifier chain. */
#ifndef ASM_X86_IDLE_H
#define ASM_X86_IDLE_H

#include <kovra/types.h>
#include <kovra/cpumask.h>

#define IDLE_START 1
#define IDLE_END 2

enum idle_boot_override {
	IDLE_NO_OVERRIDE = 0,
	IDLE_HALT,
	IDLE_NOMWAIT,
	IDLE_POLL,
};

struct notifier_block;
struct cpuinfo_x86;

KOVRA_BEGIN_DECLS
extern unsigned long boot_option_idle_override;
extern void (*x86_idle)(void);
extern bool amd_e400_c1e_detected;

void arch_cpu_idle(void);
void arch_cpu_idle_enter(void);
void arch_cpu_idle_exit(void);
void arch_cpu_idle_dead(void);
void enter_idle(void);
void __exit_idle(void);
void idle_notifier_register(struct notifier_block *n);
void idle_notifier_unregister(struct notifier_block *n);
void default_idle(void);
void mwait_idle(void);
void amd_e400_idle(void);
void amd_e400_remove_cpu(int cpu);
bool xen_set_default_idle(void);
KOVRA_END_DECLS

#endif
