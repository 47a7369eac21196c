/* What the generic start sequence calls in the subsystems, and the state it
 * shares with them. */
#ifndef KOVRA_START_H
#define KOVRA_START_H

#include <kovra/types.h>
#include <kovra/init.h>
#include <kovra/completion.h>

enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
};

struct task_struct;
struct mm_struct;
struct pglist_data;
struct zone;

#include <uapi/kovra/sched.h>
#include <uapi/kovra/openflags.h>

struct filename;

KOVRA_BEGIN_DECLS
extern enum system_states system_state;
extern gfp_t gfp_allowed_mask;
extern unsigned int setup_max_cpus;
extern bool early_boot_irqs_disabled;
extern const char kovra_banner[];
/* Format of /proc/version: system name, release, version. */
extern const char kovra_proc_banner[];
extern char *static_command_line;
extern char *initcall_command_line;
extern struct task_struct init_task;
extern struct task_struct *kthreadd_task;

/* Processes, signals and credentials. */
void set_task_stack_end_magic(struct task_struct *tsk);
void cgroup_init_early(void);
void cred_init(void);
void fork_init(void);
void proc_caches_init(void);
void signals_init(void);
void cgroup_init(void);
void taskstats_init_early(void);
void delayacct_init(void);
int kernel_thread(int (*fn)(void *), void *arg, unsigned long flags);
int kthreadd(void *unused);
void smp_prepare_cpus(unsigned int max_cpus);

/* Kernel threads, CPU hotplug. */
void boot_cpu_init(void);
void setup_nr_cpu_ids(void);
void boot_cpu_state_init(void);
void smp_init(void);

/* Physical memory and allocators. */
void build_all_zonelists(struct pglist_data *pgdat, struct zone *zone);
void page_alloc_init(void);
void kmem_cache_init(void);
void kmem_cache_init_late(void);
void percpu_init_late(void);
void vmalloc_init(void);
void page_ext_init(void);
void setup_per_cpu_pageset(void);
void page_alloc_init_late(void);
void setup_per_cpu_areas(void);
void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal);

/* Address spaces. */
void mem_init(void);
void ioremap_huge_init(void);
void numa_policy_init(void);
void numa_default_policy(void);
void anon_vma_init(void);
void free_initmem(void);
void mark_rodata_ro(void);

/* Scheduler and RCU. */
void sched_init_smp(void);
void rcu_init(void);
void rcu_scheduler_starting(void);
void rcu_end_inkernel_boot(void);

/* Interrupts and time. */
void init_IRQ(void);
void tick_init(void);
void init_timers(void);
void hrtimers_init(void);
void softirq_init(void);
void timekeeping_init(void);
void time_init(void);
void call_function_init(void);
void calibrate_delay(void);
void init_irq_proc(void);

/* Runtime services. */
void jump_label_init(void);
void sort_main_extable(void);
void printk_nmi_init(void);
int profile_init(void);
/* Samples the interrupted code for the CPU profile, when one is kept. */
void profile_tick(int type);
void lockup_detector_init(void);

/* Library. */
void idr_init_cache(void);
void radix_tree_init(void);

/* Entry and exceptions. */
void trap_init(void);
void init_espfix_bsp(void);
/* The 16-bit stack segment alias of a CPU being brought up. */
void init_espfix_ap(int cpu);
void check_bugs(void);

/* File systems. */
void vfs_caches_init_early(void);
void vfs_caches_init(void);
void buffer_init(void);
void page_writeback_init(void);
void proc_root_init(void);
void nsfs_init(void);
void prepare_namespace(void);
/* Loads the modules a new root may bring (the default I/O scheduler). */
void load_default_modules(void);
void load_default_elevator_module(void);

/* Devices, firmware, ACPI, security, tracing, performance events. */
void driver_init(void);
void acpi_early_init(void);
void acpi_subsystem_init(void);
void sfi_init_late(void);
void efi_enter_virtual_mode(void);
void efi_late_init(void);
void efi_free_boot_services(void);
bool efi_runtime_enabled(void);
void key_init(void);
int security_init(void);
void integrity_load_keys(void);
void trace_init(void);
void ftrace_init(void);
void perf_event_init(void);
int console_init(void);
KOVRA_END_DECLS

#endif
