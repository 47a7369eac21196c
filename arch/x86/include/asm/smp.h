/* The architecture's SMP operations: CPU bring-up and the IPIs the
 * generic code sends, and what the bring-up code offers the APIC code. */
#ifndef ASM_X86_SMP_H
#define ASM_X86_SMP_H

#include <kovra/types.h>

struct cpumask;
struct task_struct;
struct pt_regs;

struct smp_ops {
	void (*smp_prepare_boot_cpu)(void);
	void (*smp_prepare_cpus)(unsigned int max_cpus);
	void (*smp_cpus_done)(unsigned int max_cpus);
	void (*stop_other_cpus)(int wait);
	void (*crash_stop_other_cpus)(void);
	void (*smp_send_reschedule)(int cpu);
	int (*cpu_up)(unsigned int cpu, struct task_struct *tidle);
	int (*cpu_disable)(void);
	void (*cpu_die)(unsigned int cpu);
	void (*play_dead)(void);
	void (*send_call_func_ipi)(const struct cpumask *mask);
	void (*send_call_func_single_ipi)(int cpu);
};

KOVRA_BEGIN_DECLS
/* Debug dump of a remote APIC's ID, version and spurious registers. */
void __inquire_remote_apic(int apicid);
extern struct smp_ops smp_ops;
/* Set by "nonmi_ipi": stopping CPUs never falls back to an NMI. */
extern bool smp_no_nmi_ipi;

void native_smp_send_reschedule(int cpu);
void native_send_call_func_single_ipi(int cpu);
void native_send_call_func_ipi(const struct cpumask *mask);
void native_stop_other_cpus(int wait);

/* Bring-up and take-down of secondary CPUs. */
void native_smp_prepare_boot_cpu(void);
void native_smp_prepare_cpus(unsigned int max_cpus);
void native_smp_cpus_done(unsigned int max_cpus);
int native_cpu_up(unsigned int cpu, struct task_struct *tidle);
int native_cpu_disable(void);
void native_cpu_die(unsigned int cpu);
__attribute__((noreturn)) void native_play_dead(void);
void kdump_nmi_shootdown_cpus(void);
/* Boots with the secondary CPUs left down ("nosmp", "maxcpus=0"). */
void arch_disable_smp_support(void);
/* Around bringing the non-boot CPUs back after sleep. */
void arch_enable_nonboot_cpus_begin(void);
void arch_enable_nonboot_cpus_end(void);

/* Every CPU the tables listed, enabled or not (prefill_possible_map). */
extern int total_cpus;
/* Microseconds between asserting and de-asserting INIT. */
extern unsigned int init_udelay;
/* Set while CPU 0 is being woken by NMI from its parking loop. */
extern int enable_start_cpu0;
/* The first C code of a secondary CPU; never returns. */
__attribute__((noreturn)) void start_secondary(void *unused);
/* A new CPU's record: the boot CPU's, then its own identification. */
void smp_store_cpu_info(int id);
/* What every way of starting a CPU does first. */
void common_cpu_up(unsigned int cpu, struct task_struct *idle);
int wakeup_secondary_cpu_via_nmi(int apicid, unsigned long start_eip);
int wakeup_cpu0_nmi(unsigned int cmd, struct pt_regs *regs);
/* Take-down on the dying CPU, and the wait for its death elsewhere. */
void cpu_disable_common(void);
int common_cpu_die(unsigned int cpu);
void play_dead_common(void);
__attribute__((noreturn)) void hlt_play_dead(void);

static inline void smp_send_reschedule(int cpu)
{
	smp_ops.smp_send_reschedule(cpu);
}
/* The offline path of a CPU's idle loop; does not return for a CPU that
 * is being removed. */
void play_dead(void);
/* Writes back and invalidates the caches of one CPU, or of every online
 * CPU, waiting for the cross-calls; the cross-call's result. */
int wbinvd_on_cpu(int cpu);
int wbinvd_on_all_cpus(void);
KOVRA_END_DECLS

#endif
