/* The generic start sequence: start_kernel initialises every subsystem in
 * one fixed order on the boot processor, splits the command line into boot
 * options, parameters, and the first program's arguments and environment,
 * and runs the initcall levels. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/irq.h>
#include <kovra/irqflags.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/sprintf.h>
#include <kovra/start.h>
#include <kovra/cpuset.h>
#include <kovra/mmzone.h>
#include <kovra/attr_calls.h>
#include <kovra/shmem_fs.h>
#include <kovra/async.h>
#include <kovra/kthread.h>
#include <kovra/completion.h>
#include <kovra/cpuhotplug.h>
#include <kovra/sched.h>
#include <kovra/bootargs.h>
#include <kovra/string.h>
#include <kovra/kstrtox.h>
#include <kovra/memblock.h>
#include <kovra/cmdline.h>
#include <kovra/kselftest.h>
#include <kovra/kallsyms.h>
#include <kovra/preempt.h>
#include <kovra/random.h>
#include <kovra/ktime.h>
#include <asm/stackprotector.h>
#include <generated/version.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/pid.h>
#include <kovra/binfmts.h>
#include <kovra/namei.h>
#include <kovra/umh.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>
#include <asm/io.h>
#include <asm/uaccess.h>
#include <kovra/reboot.h>
#include <uapi/kovra/reboot.h>

KOVRA_BEGIN_DECLS

const char kovra_banner[] =
	"Kovra version " KOVRA_RELEASE " (kovra@build) (" KOVRA_COMPILER ") #1 SMP " KOVRA_BUILD_DATE "\n";

/* The same identity with the UTS names filled in by /proc/version. */
const char kovra_proc_banner[] = "%s version %s (kovra@build) (" KOVRA_COMPILER ") %s\n";

enum system_states system_state = SYSTEM_BOOTING;
bool early_boot_irqs_disabled;
char *saved_command_line;
char *static_command_line;
char *initcall_command_line;
bool initcall_debug;
void (*late_time_init)(void);

core_param(initcall_debug, initcall_debug, bool, 0644);

static void __init setup_command_line(char *command_line)
{
	size_t len = strlen(boot_command_line) + 1;

	saved_command_line = (char *)memblock_virt_alloc(len, 0);
	initcall_command_line = (char *)memblock_virt_alloc(len, 0);
	static_command_line = (char *)memblock_virt_alloc(strlen(command_line) + 1, 0);
	strcpy(saved_command_line, boot_command_line);
	strcpy(static_command_line, command_line);
}

/* ------------------------------------------------------------ initcalls */

static bool __init_or_module initcall_blacklisted(initcall_t fn)
{
	char fn_name[KSYM_SYMBOL_LEN];

	if (!blacklisted_initcalls)
		return false;

	sprint_symbol_no_offset(fn_name, (unsigned long)fn);
	/* Drop a module suffix: only the function's own name counts. */
	char *space = strchr(fn_name, ' ');
	if (space)
		*space = '\0';

	for (struct blacklist_entry *e = blacklisted_initcalls; e; e = e->next) {
		if (!strcmp(fn_name, e->buf)) {
			pr_debug("initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

static int __init_or_module do_one_initcall_debug(initcall_t fn)
{
	ktime_t calltime, delta, rettime;
	unsigned long long duration;
	int ret;

	printk(KERN_DEBUG "calling  %pF @ %i\n", (void *)fn, task_pid_nr(current));
	calltime = ktime_get();
	ret = fn();
	rettime = ktime_get();
	delta = rettime - calltime;
	duration = (unsigned long long)delta >> 10;
	printk(KERN_DEBUG "initcall %pF returned %d after %lld usecs\n", (void *)fn, ret, duration);
	return ret;
}

int __init_or_module do_one_initcall(initcall_t fn)
{
	int count = preempt_count();
	int ret;
	char msgbuf[64];

	if (initcall_blacklisted(fn))
		return -EPERM;

	if (initcall_debug)
		ret = do_one_initcall_debug(fn);
	else
		ret = fn();

	msgbuf[0] = 0;
	if (preempt_count() != count) {
		strlcat(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		preempt_count_set(count);
	}
	if (irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pF returned with %s\n", (void *)fn, msgbuf);
	return ret;
}

static initcall_t *initcall_levels[] __initdata = {
	__initcall0_start,
	__initcall1_start,
	__initcall2_start,
	__initcall3_start,
	__initcall4_start,
	__initcall5_start,
	__initcall6_start,
	__initcall7_start,
	__initcall_end,
};

static const char *initcall_level_names[] __initdata = {
	"early",
	"core",
	"postcore",
	"arch",
	"subsys",
	"fs",
	"device",
	"late",
};

static void __init do_initcall_level(int level)
{
	strcpy(initcall_command_line, saved_command_line);
	parse_args(initcall_level_names[level], initcall_command_line, __start___param,
		   __stop___param - __start___param, level, level, nullptr, &repair_env_string);

	for (initcall_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
		do_one_initcall(*fn);
}

static void __init do_initcalls(void)
{
	for (int level = 0; level < (int)ARRAY_SIZE(initcall_levels) - 1; level++)
		do_initcall_level(level);
}

static void __init do_basic_setup(void)
{
	cpuset_init_smp();
	/* The root-file-system set-up started it unless ramfs was chosen. */
	shmem_init();
	driver_init();
	init_irq_proc();
	usermodehelper_enable();
	do_initcalls();
	random_int_secret_init();
}

static void __init do_pre_smp_initcalls(void)
{
	for (initcall_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		do_one_initcall(*fn);
}

/* ------------------------------------------------------------ the end */

/* The test image links the self-test runner over these. */
__weak int kselftest_run(void)
{
	return 0;
}

__weak int kselftest_run_late(void)
{
	return 0;
}

/* Empty on this architecture. */
void __init smp_setup_processor_id(void) {}
void __init thread_stack_cache_init(void) {}


/* ------------------------------------------------- process 1 */

void __init load_default_modules(void)
{
	load_default_elevator_module();
}

static bool have_selftests(void)
{
	return &__kselftest_start[0] != &__kselftest_end[0];
}

/* Process 1 needs kthreadd before it starts any thread of its own. */
static DECLARE_COMPLETION(kthreadd_done);

static void __init kernel_init_freeable(void)
{
	wait_for_completion(&kthreadd_done);

	gfp_allowed_mask = __GFP_BITS_MASK;
	/* Forked from the boot task, which is bound to the boot CPU and
	 * allowed every node number, also those without memory. */
	set_cpus_allowed_ptr(current, cpu_possible_mask);
	current->mems_allowed = node_states[N_MEMORY];
	/* Process 1 receives Ctrl-Alt-Del until an administrator names
	 * another; the reference is the one a later change drops. */
	cad_pid = get_task_pid(current, PIDTYPE_PID);

	smp_prepare_cpus(setup_max_cpus);
	do_pre_smp_initcalls();
	lockup_detector_init();
	smp_init();
	sched_init_smp();
	page_alloc_init_late();

	do_basic_setup();

	/* Process 1 hands the calls below kernel strings. */
	mm_segment_t fs = get_fs();

	set_fs(KERNEL_DS);
	if (SyS_open((__force const char __user *)"/dev/console", O_RDWR, 0) < 0)
		pr_err("Warning: unable to open an initial console.\n");
	(void)sys_dup(0);
	(void)sys_dup(0);

	if (!ramdisk_execute_command)
		ramdisk_execute_command = (char *)"/init";
	if (sys_access((__force const char __user *)ramdisk_execute_command, 0) != 0) {
		ramdisk_execute_command = nullptr;
		/* A self-test run ends after its tests and starts no program:
		 * its RAM disk holds test patterns, not a system. */
		if (!have_selftests())
			prepare_namespace();
	}
	set_fs(fs);

	integrity_load_keys();
	load_default_modules();
}

/* The test image runs its self-tests in the boot task, which is CPU 0's
 * idle task by then (they are written for a caller that runs only when
 * nothing else does): those of start-up once process 1 has brought
 * start-up to its end, those of the sealed kernel once process 1 has
 * freed start-up memory and sealed the kernel.  Then it resets the
 * machine, so that a test run ends by itself. */
enum { KSELFTEST_WAIT, KSELFTEST_START_UP, KSELFTEST_SEALED };
static int kselftest_stage = KSELFTEST_WAIT;
static DECLARE_COMPLETION(kselftest_done);

static void kselftest_enter_stage(int stage)
{
	__atomic_store_n(&kselftest_stage, stage, __ATOMIC_RELEASE);
}

static void kselftest_wait_stage(int stage)
{
	while (__atomic_load_n(&kselftest_stage, __ATOMIC_ACQUIRE) < stage)
		schedule();
}

/* A test run ends in an ordinary restart through the reboot call, with a
 * command the log shows; QEMU started with -no-reboot then exits. */
static void kselftest_restart(void)
{
	static const char cmd[] = "kselftest";
	mm_segment_t fs = get_fs();

	set_fs(KERNEL_DS);
	sys_reboot((int)KOVRA_REBOOT_MAGIC1, KOVRA_REBOOT_MAGIC2, KOVRA_REBOOT_CMD_RESTART2,
		   (void __user *)cmd);
	set_fs(fs);
	panic("kselftest: the restart returned\n");
}

static void __ref kselftest_run_in_idle_task(void)
{
	kselftest_wait_stage(KSELFTEST_START_UP);
	kselftest_run();
	complete(&kselftest_done);
	kselftest_wait_stage(KSELFTEST_SEALED);
	kselftest_run_late();
	complete(&kselftest_done);
}

/* The first program gets the arguments and environment the command line
 * left for it.  On success the exec has switched to user limits and the
 * thread returns to user mode as that program. */
static int run_init_process(const char *init_filename)
{
	mm_segment_t fs = get_fs();
	int ret;

	argv_init[0] = init_filename;
	set_fs(KERNEL_DS);
	ret = do_execve(getname_kernel(init_filename),
			(const char __user *const __user *)argv_init,
			(const char __user *const __user *)envp_init);
	if (ret)
		set_fs(fs);
	return ret;
}

static int try_to_run_init_process(const char *init_filename)
{
	int ret = run_init_process(init_filename);

	if (ret && ret != -ENOENT)
		pr_err("Starting init: %s exists but couldn't execute it (error %d)\n",
		       init_filename, ret);
	return ret;
}

/* Process 1: start-up to its end, then the first program.  The test image
 * ends its run after the self-tests instead. */
static int __ref kernel_init(void *unused)
{
	int ret;

	kernel_init_freeable();
	async_synchronize_full();
	if (have_selftests()) {
		kselftest_enter_stage(KSELFTEST_START_UP);
		wait_for_completion(&kselftest_done);
	}
	free_initmem();
	if (rodata_enabled)
		mark_rodata_ro();
	else
		pr_info("Kernel memory protection disabled.\n");
	system_state = SYSTEM_RUNNING;
	numa_default_policy();
	flush_delayed_fput();
	rcu_end_inkernel_boot();

	if (have_selftests()) {
		kselftest_enter_stage(KSELFTEST_SEALED);
		wait_for_completion(&kselftest_done);
		kselftest_restart();
	}

	if (ramdisk_execute_command) {
		ret = run_init_process(ramdisk_execute_command);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d)\n", ramdisk_execute_command, ret);
	}

	if (execute_command) {
		ret = run_init_process(execute_command);
		if (!ret)
			return 0;
		panic("Requested init %s failed (error %d).", execute_command, ret);
	}
	if (!try_to_run_init_process("/sbin/init") || !try_to_run_init_process("/etc/init") ||
	    !try_to_run_init_process("/bin/init") || !try_to_run_init_process("/bin/sh"))
		return 0;

	panic("No working init found.  Try passing init= option to kernel. "
	      "See Kovra Documentation/init.txt for guidance.");
}

static __noreturn void __ref rest_init(void)
{
	int pid;

	rcu_scheduler_starting();
	/* Process 1 first, so that it gets id 1; it waits for kthreadd
	 * before it needs any thread of its own. */
	pid = kernel_thread(kernel_init, nullptr, CLONE_FS);
	if (pid < 0)
		panic("Cannot start process 1 (error %d)\n", pid);
	numa_default_policy();
	pid = kernel_thread(kthreadd, nullptr, CLONE_FS | CLONE_FILES);
	if (pid < 0)
		panic("Cannot start kthreadd (error %d)\n", pid);
	kthreadd_task = find_task_by_vpid(pid);
	complete(&kthreadd_done);

	/* The boot task becomes this CPU's idle task. */
	init_idle_bootup_task(current);
	if (have_selftests())
		kselftest_run_in_idle_task();
	schedule_preempt_disabled();
	cpu_startup_entry(CPUHP_ONLINE);
}

static __always_inline void boot_init_stack_canary(void)
{
	u64 canary;
	u64 tsc;

	get_random_bytes(&canary, sizeof(canary));
	tsc = rdtsc();
	canary += tsc + (tsc << 32UL);
	current->stack_canary = canary;
	set_boot_stack_canary(canary);
}

__visible __noreturn void __init start_kernel(void)
{
	char *command_line;
	char *after_dashes;

	set_task_stack_end_magic(&init_task);
	smp_setup_processor_id();
	boot_init_stack_canary();

	cgroup_init_early();
	local_irq_disable();
	early_boot_irqs_disabled = true;

	boot_cpu_init();
	pr_notice("%s", kovra_banner);
	setup_arch(&command_line);
	setup_command_line(command_line);
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	boot_cpu_state_init();
	smp_prepare_boot_cpu();

	build_all_zonelists(nullptr, nullptr);
	page_alloc_init();

	pr_notice("Kernel command line: %s\n", boot_command_line);
	parse_early_param();
	after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
				  __stop___param - __start___param, -1, -1, nullptr, &unknown_bootoption);
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);

	jump_label_init();
	setup_log_buf(0);
	pidhash_init();
	vfs_caches_init_early();
	sort_main_extable();
	trap_init();

	mem_init();
	kmem_cache_init();
	percpu_init_late();
	vmalloc_init();
	ioremap_huge_init();

	sched_init();
	if (WARN(!irqs_disabled(), "Interrupts were enabled *very* early, fixing it\n"))
		local_irq_disable();

	idr_init_cache();
	rcu_init();
	trace_init();
	radix_tree_init();
	early_irq_init();
	init_IRQ();
	tick_init();
	init_timers();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();
	printk_nmi_init();
	perf_event_init();
	profile_init();
	call_function_init();
	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	early_boot_irqs_disabled = false;
	local_irq_enable();

	kmem_cache_init_late();
	console_init();
	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);

	if (initrd_start && !initrd_below_start_ok &&
	    PFN_DOWN(__pa(initrd_start)) < min_low_pfn) {
		pr_crit("initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n",
			PFN_DOWN(__pa(initrd_start)), min_low_pfn);
		initrd_start = 0;
	}

	page_ext_init();
	setup_per_cpu_pageset();
	numa_policy_init();
	if (late_time_init)
		late_time_init();
	sched_clock_init();
	calibrate_delay();
	pidmap_init();
	anon_vma_init();
	acpi_early_init();
	if (efi_runtime_enabled())
		efi_enter_virtual_mode();

	init_espfix_bsp();
	thread_stack_cache_init();
	cred_init();
	fork_init();
	proc_caches_init();
	buffer_init();
	key_init();
	security_init();
	vfs_caches_init();
	signals_init();
	page_writeback_init();
	proc_root_init();
	nsfs_init();
	cpuset_init();
	cgroup_init();
	taskstats_init_early();
	delayacct_init();

	check_bugs();
	acpi_subsystem_init();
	sfi_init_late();
	if (efi_runtime_enabled()) {
		efi_late_init();
		efi_free_boot_services();
	}
	ftrace_init();

	rest_init();
}

KOVRA_END_DECLS
