/* The base sysctl tables (kernel, vm, fs, debug, dev) and the handlers
 * that need more than text conversion: the taint set, the Ctrl-Alt-Del
 * process, rights checks and the core-dump pattern warning.  The
 * variables belong to their subsystems; a row fixes the name, mode,
 * handler and bounds under which /proc/sys shows one. */
#include <kovra/sysctl.h>
#include <kovra/aio.h>
#include <kovra/backing-dev.h>
#include <kovra/acct.h>
#include <kovra/binfmts.h>
#include <kovra/bpf.h>
#include <kovra/capability.h>
#include <kovra/compaction.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/dnotify.h>
#include <kovra/eventpoll.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/hugetlb.h>
#include <kovra/ftrace.h>
#include <kovra/init.h>
#include <kovra/inotify.h>
#include <kovra/kexec.h>
#include <kovra/key.h>
#include <kovra/kmod.h>
#include <kovra/kprobes.h>
#include <kovra/module.h>
#include <kovra/nmi.h>
#include <kovra/kernel.h>
#include <kovra/mm.h>
#include <kovra/mmzone.h>
#include <kovra/mount.h>
#include <kovra/namei.h>
#include <kovra/oom.h>
#include <kovra/panic.h>
#include <kovra/perf_event.h>
#include <kovra/pid.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/printk.h>
#include <kovra/random.h>
#include <kovra/root_dev.h>
#include <kovra/string.h>
#include <kovra/ratelimit.h>
#include <kovra/rcupdate.h>
#include <kovra/reboot.h>
#include <kovra/rtmutex.h>
#include <kovra/sched.h>
#include <kovra/sched_task.h>
#include <kovra/security.h>
#include <kovra/signal.h>
#include <kovra/sprintf.h>
#include <kovra/swap.h>
#include <kovra/sysrq.h>
#include <kovra/taint.h>
#include <kovra/timer.h>
#include <kovra/user_namespace.h>
#include <kovra/vmstat.h>
#include <kovra/watermark.h>
#include <kovra/writeback.h>
#include <asm/nmi.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <asm/compat.h>
#include <uapi/kovra/sysctl.h>
#include <limits.h>
#include "sched/sched.h"

/* A handler reads and writes a row's variable with the row's size: a
 * variable of another size does not compile. */
template <size_t N, typename T> static constexpr void *sysctl_var(T *var)
{
	static_assert(sizeof(T) == N, "sysctl row of the wrong size");
	return var;
}

KOVRA_BEGIN_DECLS

void warn_sysctl_write(struct ctl_table *table)
{
	pr_warn_once("%s wrote to %s when file position was not 0!\n"
		     "This will not be supported in the future. To silence this\n"
		     "warning, set kernel.sysctl_writes_strict = -1\n",
		     current->comm, table->procname);
}

int proc_taint(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
	       loff_t *ppos)
{
	struct ctl_table t;
	unsigned long tmptaint = get_taint();
	int err;

	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	t = *table;
	t.data = &tmptaint;
	err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write) {
		/* Bits can be added, never taken away. */
		for (unsigned int i = 0; i < BITS_PER_LONG && tmptaint >> i; i++)
			if ((tmptaint >> i) & 1)
				add_taint(i, LOCKDEP_STILL_OK);
	}
	return err;
}

int proc_do_cad_pid(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		    loff_t *ppos)
{
	struct pid *new_pid;
	struct ctl_table t;
	int tmp, r;

	tmp = pid_vnr(cad_pid);
	t = *table;
	t.data = &tmp;
	t.maxlen = sizeof(tmp);
	r = proc_dointvec(&t, write, buffer, lenp, ppos);
	if (r || !write)
		return r;
	new_pid = find_get_pid(tmp);
	if (!new_pid)
		return -ESRCH;
	put_pid(__atomic_exchange_n(&cad_pid, new_pid, __ATOMIC_SEQ_CST));
	return 0;
}

int proc_dointvec_minmax_sysadmin(struct ctl_table *table, int write, void __user *buffer,
				  size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
}

/* The dumps of set-id programs would land where their caller chose: told
 * after every successful access. */
static int validate_coredump_safety(int error)
{
	if (!error && suid_dumpable == SUID_DUMP_ROOT && core_pattern[0] != '/' &&
	    core_pattern[0] != '|')
		printk(KERN_WARNING "Unsafe core_pattern used with suid_dumpable=2. Pipe handler "
				    "or fully qualified core dump path required.\n");
	return error;
}

int proc_dointvec_minmax_coredump(struct ctl_table *table, int write, void __user *buffer,
				  size_t *lenp, loff_t *ppos)
{
	return validate_coredump_safety(proc_dointvec_minmax(table, write, buffer, lenp, ppos));
}

int proc_dostring_coredump(struct ctl_table *table, int write, void __user *buffer,
			   size_t *lenp, loff_t *ppos)
{
	return validate_coredump_safety(proc_dostring(table, write, buffer, lenp, ppos));
}

int sysrq_sysctl_handler(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos)
{
	int error = proc_dointvec(table, write, buffer, lenp, ppos);

	if (error)
		return error;
	if (write)
		sysrq_toggle_support(__sysrq_enabled);
	return 0;
}

static int zero;
static int one = 1;
static int two = 2;
static int neg_one = -1;
static int ten_thousand = 10000;
static int maxolduid = 65535;
static int min_pipe_size = 4096;
static int drop_caches_max = 4;
static int nr_open_min = 64;
static int nr_open_max = 2147483584;
static int sixty = 60;
static int one_hundred = 100;
static int one_thousand = 1000;
static unsigned long one_ul = 1;
/* Below two pages of dirty data a byte limit makes no sense. */
static unsigned long dirty_bytes_min = 2 * PAGE_SIZE;
static int six_hundred_forty_kb = 640 * 1024;
static unsigned long hung_task_timeout_max = LONG_MAX / HZ;
/* Shown, never changed: the handlers write only through a 0644 row. */
static int ngroups_max = NGROUPS_MAX;
static int cap_last_cap = CAP_LAST_CAP;

#define ROW(NAME, DATA, LEN, MODE, HANDLER, MIN, MAX)                                   \
	{ NAME, (void *)(DATA), (int)(LEN), (umode_t)(MODE), nullptr, HANDLER, nullptr, \
	  (void *)(MIN), (void *)(MAX) }
#define INT(NAME, VAR, MODE, HANDLER)                                                   \
	ROW(NAME, sysctl_var<sizeof(int)>(&VAR), sizeof(int), MODE, HANDLER, nullptr, nullptr)
#define MINMAX(NAME, VAR, MODE, MIN, MAX)                                               \
	ROW(NAME, sysctl_var<sizeof(int)>(&VAR), sizeof(int), MODE, proc_dointvec_minmax, MIN, MAX)
#define ULONG(NAME, VAR, MODE, MIN, MAX)                                                \
	ROW(NAME, sysctl_var<sizeof(long)>(&VAR), sizeof(unsigned long), MODE,          \
	    proc_doulongvec_minmax, MIN, MAX)
#define SUBDIR(NAME, CHILD)                                                             \
	{ NAME, nullptr, 0, (umode_t)0555, CHILD, nullptr, nullptr, nullptr, nullptr }

static struct ctl_table kern_table[] = {
	INT("sched_child_runs_first", sysctl_sched_child_runs_first, 0644, proc_dointvec),
	INT("sched_min_granularity_ns", sysctl_sched_min_granularity, 0644, proc_dointvec),
	INT("sched_latency_ns", sysctl_sched_latency, 0644, proc_dointvec),
	INT("sched_wakeup_granularity_ns", sysctl_sched_wakeup_granularity, 0644, proc_dointvec),
	INT("sched_tunable_scaling", sysctl_sched_tunable_scaling, 0644, proc_dointvec),
	INT("sched_migration_cost_ns", sysctl_sched_migration_cost, 0644, proc_dointvec),
	INT("sched_nr_migrate", sysctl_sched_nr_migrate, 0644, proc_dointvec),
	INT("sched_time_avg_ms", sysctl_sched_time_avg, 0644, proc_dointvec),
	INT("sched_shares_window_ns", sysctl_sched_shares_window, 0644, proc_dointvec),
	ROW("sched_schedstats", nullptr, sizeof(int), 0644, sysctl_schedstats, &zero, &one),
	INT("numa_balancing_scan_delay_ms", sysctl_numa_balancing_scan_delay, 0644,
	    proc_dointvec),
	INT("numa_balancing_scan_period_min_ms", sysctl_numa_balancing_scan_period_min, 0644,
	    proc_dointvec),
	INT("numa_balancing_scan_period_max_ms", sysctl_numa_balancing_scan_period_max, 0644,
	    proc_dointvec),
	MINMAX("numa_balancing_scan_size_mb", sysctl_numa_balancing_scan_size, 0644, &one,
	       nullptr),
	ROW("numa_balancing", nullptr, sizeof(int), 0644, sysctl_numa_balancing, &zero, &one),
	INT("sched_rt_period_us", sysctl_sched_rt_period, 0644, sched_rt_handler),
	INT("sched_rt_runtime_us", sysctl_sched_rt_runtime, 0644, sched_rt_handler),
	INT("sched_rr_timeslice_ms", sysctl_sched_rr_timeslice_ms, 0644, sched_rr_handler),
	MINMAX("sched_autogroup_enabled", sysctl_sched_autogroup_enabled, 0644, &zero, &one),
	MINMAX("sched_cfs_bandwidth_slice_us", sysctl_sched_cfs_bandwidth_slice, 0644, &one,
	       nullptr),
	INT("panic", panic_timeout, 0644, proc_dointvec),
	INT("core_uses_pid", core_uses_pid, 0644, proc_dointvec),
	ROW("core_pattern", core_pattern, sizeof(core_pattern), 0644, proc_dostring_coredump,
	    nullptr, nullptr),
	INT("core_pipe_limit", core_pipe_limit, 0644, proc_dointvec),
	INT("unprivileged_userns_clone", unprivileged_userns_clone, 0644, proc_dointvec),
	ROW("tainted", nullptr, sizeof(long), 0644, proc_taint, nullptr, nullptr),
	MINMAX("sysctl_writes_strict", sysctl_writes_strict, 0644, &neg_one, &one),
	INT("real-root-dev", real_root_dev, 0644, proc_dointvec),
	INT("print-fatal-signals", print_fatal_signals, 0644, proc_dointvec),
	INT("ctrl-alt-del", C_A_D, 0644, proc_dointvec),
	INT("ftrace_enabled", ftrace_enabled, 0644, ftrace_enable_sysctl),
	INT("stack_tracer_enabled", stack_tracer_enabled, 0644, stack_trace_sysctl),
	INT("ftrace_dump_on_oops", ftrace_dump_on_oops, 0644, proc_dointvec),
	INT("traceoff_on_warning", __disable_trace_on_warning, 0644, proc_dointvec),
	INT("tracepoint_printk", tracepoint_printk, 0644, tracepoint_printk_sysctl),
	MINMAX("kexec_load_disabled", kexec_load_disabled, 0644, &one, &one),
	ROW("modprobe", modprobe_path, sizeof(modprobe_path), 0644, proc_dostring, nullptr,
	    nullptr),
	MINMAX("modules_disabled", modules_disabled, 0644, &one, &one),
	ROW("acct", acct_parm, sizeof(acct_parm), 0644, proc_dointvec, nullptr, nullptr),
	INT("sysrq", __sysrq_enabled, 0644, sysrq_sysctl_handler),
	ROW("cad_pid", nullptr, sizeof(int), 0600, proc_do_cad_pid, nullptr, nullptr),
	ROW("threads-max", &max_threads, sizeof(int), 0644, sysctl_max_threads, nullptr, nullptr),
	SUBDIR("random", random_table),
	SUBDIR("usermodehelper", usermodehelper_table),
	MINMAX("overflowuid", overflowuid, 0644, &zero, &maxolduid),
	MINMAX("overflowgid", overflowgid, 0644, &zero, &maxolduid),
	MINMAX("pid_max", pid_max, 0644, &pid_max_min, &pid_max_max),
	INT("panic_on_oops", panic_on_oops, 0644, proc_dointvec),
	ROW("printk", console_printk, sizeof(console_printk), 0644, proc_dointvec, nullptr,
	    nullptr),
	INT("printk_ratelimit", printk_ratelimit_state.interval, 0644, proc_dointvec_jiffies),
	INT("printk_ratelimit_burst", printk_ratelimit_state.burst, 0644, proc_dointvec),
	MINMAX("printk_delay", printk_delay_msec, 0644, &zero, &ten_thousand),
	ROW("printk_devkmsg", devkmsg_log_str, DEVKMSG_STR_MAX_SIZE, 0644,
	    devkmsg_sysctl_set_loglvl, nullptr, nullptr),
	ROW("dmesg_restrict", &dmesg_restrict, sizeof(int), 0644, proc_dointvec_minmax_sysadmin,
	    &zero, &one),
	ROW("kptr_restrict", &kptr_restrict, sizeof(int), 0644, proc_dointvec_minmax_sysadmin,
	    &zero, &two),
	INT("ngroups_max", ngroups_max, 0444, proc_dointvec),
	INT("cap_last_cap", cap_last_cap, 0444, proc_dointvec),
	ROW("watchdog", nullptr, sizeof(int), 0644, proc_watchdog, &zero, &one),
	ROW("watchdog_thresh", &watchdog_thresh, sizeof(int), 0644, proc_watchdog_thresh, &zero,
	    &sixty),
	ROW("nmi_watchdog", nullptr, sizeof(int), 0644, proc_nmi_watchdog, &zero, &one),
	ROW("soft_watchdog", nullptr, sizeof(int), 0644, proc_soft_watchdog, &zero, &one),
	ROW("watchdog_cpumask", &watchdog_cpumask_bits, NR_CPUS, 0644,
	    proc_watchdog_cpumask, nullptr, nullptr),
	MINMAX("softlockup_panic", softlockup_panic, 0644, &zero, &one),
	MINMAX("hardlockup_panic", hardlockup_panic, 0644, &zero, &one),
	MINMAX("softlockup_all_cpu_backtrace", sysctl_softlockup_all_cpu_backtrace, 0644, &zero,
	       &one),
	MINMAX("hardlockup_all_cpu_backtrace", sysctl_hardlockup_all_cpu_backtrace, 0644, &zero,
	       &one),
	INT("unknown_nmi_panic", unknown_nmi_panic, 0644, proc_dointvec),
	INT("panic_on_unrecovered_nmi", panic_on_unrecovered_nmi, 0644, proc_dointvec),
	INT("panic_on_io_nmi", panic_on_io_nmi, 0644, proc_dointvec),
	INT("bootloader_type", bootloader_type, 0444, proc_dointvec),
	INT("bootloader_version", bootloader_version, 0444, proc_dointvec),
	INT("kstack_depth_to_print", kstack_depth_to_print, 0644, proc_dointvec),
	INT("io_delay_type", io_delay_type, 0644, proc_dointvec),
	INT("randomize_va_space", randomize_va_space, 0644, proc_dointvec),
	ULONG("acpi_video_flags", acpi_realmode_flags, 0644, nullptr, nullptr),
	MINMAX("hung_task_panic", sysctl_hung_task_panic, 0644, &zero, &one),
	MINMAX("hung_task_check_count", sysctl_hung_task_check_count, 0644, &zero, nullptr),
	ROW("hung_task_timeout_secs", &sysctl_hung_task_timeout_secs, sizeof(unsigned long), 0644,
	    proc_dohung_task_timeout_secs, nullptr, &hung_task_timeout_max),
	MINMAX("hung_task_warnings", sysctl_hung_task_warnings, 0644, &neg_one, nullptr),
	INT("max_lock_depth", max_lock_depth, 0644, proc_dointvec),
	ROW("poweroff_cmd", poweroff_cmd, sizeof(poweroff_cmd), 0644, proc_dostring, nullptr,
	    nullptr),
	SUBDIR("keys", key_sysctls),
	INT("perf_event_paranoid", sysctl_perf_event_paranoid, 0644, proc_dointvec),
	INT("perf_event_mlock_kb", sysctl_perf_event_mlock, 0644, proc_dointvec),
	ROW("perf_event_max_sample_rate", &sysctl_perf_event_sample_rate, sizeof(int), 0644,
	    perf_proc_update_handler, &one, nullptr),
	ROW("perf_cpu_time_max_percent", &sysctl_perf_cpu_time_max_percent, sizeof(int), 0644,
	    perf_cpu_time_max_percent_handler, &zero, &one_hundred),
	ROW("perf_event_max_stack", &sysctl_perf_event_max_stack, sizeof(int), 0644,
	    perf_event_max_stack_handler, &zero, &six_hundred_forty_kb),
	ROW("perf_event_max_contexts_per_stack", &sysctl_perf_event_max_contexts_per_stack,
	    sizeof(int), 0644, perf_event_max_stack_handler, &zero, &one_thousand),
	MINMAX("panic_on_warn", panic_on_warn, 0644, &zero, &one),
	ROW("timer_migration", &sysctl_timer_migration, sizeof(int), 0644,
	    timer_migration_handler, &zero, &one),
	MINMAX("unprivileged_bpf_disabled", sysctl_unprivileged_bpf_disabled, 0644, &one, &one),
	INT("panic_on_rcu_stall", sysctl_panic_on_rcu_stall, 0644, proc_dointvec),
	{},
};

static struct ctl_table vm_table[] = {
	INT("overcommit_memory", sysctl_overcommit_memory, 0644, proc_dointvec_minmax),
	MINMAX("panic_on_oom", sysctl_panic_on_oom, 0644, &zero, &two),
	INT("oom_kill_allocating_task", sysctl_oom_kill_allocating_task, 0644, proc_dointvec),
	INT("oom_dump_tasks", sysctl_oom_dump_tasks, 0644, proc_dointvec),
	ROW("overcommit_ratio", &sysctl_overcommit_ratio, sizeof(int), 0644,
	    overcommit_ratio_handler, nullptr, nullptr),
	ROW("overcommit_kbytes", &sysctl_overcommit_kbytes, sizeof(unsigned long), 0644,
	    overcommit_kbytes_handler, nullptr, nullptr),
	MINMAX("page-cluster", page_cluster, 0644, &zero, nullptr),
	ROW("dirty_background_ratio", &dirty_background_ratio, sizeof(int), 0644,
	    dirty_background_ratio_handler, &zero, &one_hundred),
	ROW("dirty_background_bytes", &dirty_background_bytes, sizeof(unsigned long), 0644,
	    dirty_background_bytes_handler, &one_ul, nullptr),
	ROW("dirty_ratio", &vm_dirty_ratio, sizeof(int), 0644, dirty_ratio_handler, &zero,
	    &one_hundred),
	ROW("dirty_bytes", &vm_dirty_bytes, sizeof(unsigned long), 0644, dirty_bytes_handler,
	    &dirty_bytes_min, nullptr),
	INT("dirty_writeback_centisecs", dirty_writeback_interval, 0644,
	    dirty_writeback_centisecs_handler),
	MINMAX("dirty_expire_centisecs", dirty_expire_interval, 0644, &zero, nullptr),
	ROW("dirtytime_expire_seconds", &dirtytime_expire_interval, sizeof(unsigned int), 0644,
	    dirtytime_interval_handler, &zero, nullptr),
	ROW("nr_pdflush_threads", nullptr, 0, 0444, pdflush_proc_obsolete, nullptr, nullptr),
	MINMAX("swappiness", vm_swappiness, 0644, &zero, &one_hundred),
	ROW("nr_hugepages", nullptr, sizeof(unsigned long), 0644, hugetlb_sysctl_handler, nullptr,
	    nullptr),
	ROW("nr_hugepages_mempolicy", nullptr, sizeof(unsigned long), 0644,
	    hugetlb_mempolicy_sysctl_handler, nullptr, nullptr),
	INT("hugetlb_shm_group", sysctl_hugetlb_shm_group, 0644, proc_dointvec),
	INT("hugepages_treat_as_movable", hugepages_treat_as_movable, 0644, proc_dointvec),
	ROW("nr_overcommit_hugepages", nullptr, sizeof(unsigned long), 0644,
	    hugetlb_overcommit_handler, nullptr, nullptr),
	ROW("drop_caches", &sysctl_drop_caches, sizeof(int), 0644, drop_caches_sysctl_handler,
	    &one, &drop_caches_max),
	INT("compact_memory", sysctl_compact_memory, 0200, sysctl_compaction_handler),
	ROW("extfrag_threshold", &sysctl_extfrag_threshold, sizeof(int), 0644,
	    sysctl_extfrag_handler, &zero, &one_thousand),
	MINMAX("compact_unevictable_allowed", sysctl_compact_unevictable_allowed, 0644, &zero,
	       &one),
	MINMAX("max_map_count", sysctl_max_map_count, 0644, &zero, nullptr),
	INT("laptop_mode", laptop_mode, 0644, proc_dointvec_jiffies),
	INT("block_dump", block_dump, 0644, proc_dointvec),
	MINMAX("vfs_cache_pressure", sysctl_vfs_cache_pressure, 0644, &zero, nullptr),
	MINMAX("legacy_va_layout", sysctl_legacy_va_layout, 0644, &zero, nullptr),
	MINMAX("zone_reclaim_mode", node_reclaim_mode, 0644, &zero, nullptr),
	ULONG("mmap_min_addr", mmap_min_addr, 0644, nullptr, nullptr),
	ROW("numa_zonelist_order", numa_zonelist_order, NUMA_ZONELIST_ORDER_LEN, 0644,
	    numa_zonelist_order_handler, nullptr, nullptr),
	MINMAX("memory_failure_early_kill", sysctl_memory_failure_early_kill, 0644, &zero, &one),
	MINMAX("memory_failure_recovery", sysctl_memory_failure_recovery, 0644, &zero, &one),
	ULONG("user_reserve_kbytes", sysctl_user_reserve_kbytes, 0644, nullptr, nullptr),
	ULONG("admin_reserve_kbytes", sysctl_admin_reserve_kbytes, 0644, nullptr, nullptr),
	INT("mmap_rnd_bits", mmap_rnd_bits, 0600, proc_dointvec),
	INT("mmap_rnd_compat_bits", mmap_rnd_compat_bits, 0600, proc_dointvec),
	{},
};

static unsigned long long_max = LONG_MAX;

static struct ctl_table inotify_table[] = {
	MINMAX("max_user_instances", inotify_max_user_instances, 0644, &zero, nullptr),
	MINMAX("max_user_watches", inotify_max_user_watches, 0644, &zero, nullptr),
	MINMAX("max_queued_events", inotify_max_queued_events, 0644, &zero, nullptr),
	{},
};

static struct ctl_table epoll_table[] = {
	ULONG("max_user_watches", max_user_watches, 0644, nullptr, &long_max),
	{},
};

static struct ctl_table fs_table[] = {
	ROW("inode-nr", &inodes_stat, 2 * sizeof(long), 0444, proc_nr_inodes, nullptr, nullptr),
	ROW("inode-state", &inodes_stat, 7 * sizeof(long), 0444, proc_nr_inodes, nullptr,
	    nullptr),
	ROW("file-nr", &files_stat, sizeof(files_stat), 0444, proc_nr_files, nullptr, nullptr),
	ULONG("file-max", files_stat.max_files, 0644, nullptr, nullptr),
	MINMAX("nr_open", sysctl_nr_open, 0644, &nr_open_min, &nr_open_max),
	ROW("dentry-state", &dentry_stat, 6 * sizeof(long), 0444, proc_nr_dentry, nullptr,
	    nullptr),
	MINMAX("overflowuid", fs_overflowuid, 0644, &zero, &maxolduid),
	MINMAX("overflowgid", fs_overflowgid, 0644, &zero, &maxolduid),
	INT("leases-enable", leases_enable, 0644, proc_dointvec),
	INT("dir-notify-enable", dir_notify_enable, 0644, proc_dointvec),
	INT("lease-break-time", lease_break_time, 0644, proc_dointvec),
	ULONG("aio-nr", aio_nr, 0444, nullptr, nullptr),
	ULONG("aio-max-nr", aio_max_nr, 0644, nullptr, nullptr),
	SUBDIR("inotify", inotify_table),
	SUBDIR("epoll", epoll_table),
	MINMAX("protected_symlinks", sysctl_protected_symlinks, 0600, &zero, &one),
	MINMAX("protected_hardlinks", sysctl_protected_hardlinks, 0600, &zero, &one),
	ROW("suid_dumpable", &suid_dumpable, sizeof(int), 0644, proc_dointvec_minmax_coredump,
	    &zero, &two),
	SUBDIR("binfmt_misc", sysctl_mount_point),
	ROW("pipe-max-size", &pipe_max_size, sizeof(int), 0644, pipe_proc_fn, &min_pipe_size,
	    nullptr),
	ULONG("pipe-user-pages-hard", pipe_user_pages_hard, 0644, nullptr, nullptr),
	ULONG("pipe-user-pages-soft", pipe_user_pages_soft, 0644, nullptr, nullptr),
	MINMAX("mount-max", sysctl_mount_max, 0644, &one, nullptr),
	{},
};

static struct ctl_table debug_table[] = {
	INT("exception-trace", show_unhandled_signals, 0644, proc_dointvec),
	ROW("kprobes-optimization", &sysctl_kprobes_optimization, sizeof(int), 0644,
	    proc_kprobes_optimization_handler, &zero, &one),
	{},
};

static struct ctl_table dev_table[] = {
	{},
};

struct ctl_table sysctl_base_table[] = {
	SUBDIR("kernel", kern_table),
	SUBDIR("vm", vm_table),
	SUBDIR("fs", fs_table),
	SUBDIR("debug", debug_table),
	SUBDIR("dev", dev_table),
	{},
};

static_assert(sizeof(struct __sysctl_args) == 80);
static_assert(offsetof(struct __sysctl_args, nlen) == 8);
static_assert(offsetof(struct __sysctl_args, oldval) == 16);
static_assert(offsetof(struct __sysctl_args, oldlenp) == 24);
static_assert(offsetof(struct __sysctl_args, newval) == 32);
static_assert(offsetof(struct __sysctl_args, newlen) == 40);
static_assert(offsetof(struct __sysctl_args, __unused) == 48);
static_assert(sizeof(struct compat_sysctl_args) == 40);
static_assert(offsetof(struct compat_sysctl_args, oldlenp) == 12);
static_assert(offsetof(struct compat_sysctl_args, __unused) == 24);

/* One bit per hash bucket of names already warned about; a lost update
 * only repeats a warning. */
static unsigned long sysctl_warned[256 / BITS_PER_LONG];

/* Tells once per bucket that a program still uses the binary call; the
 * kernel version (1, 4), which old C libraries ask for, goes unremarked. */
static void warn_on_bintable(const int *name, int nlen)
{
	u32 hash = 2166136261U;

	for (int i = 0; i < nlen; i++)
		hash = (hash ^ (u32)name[i]) * 16777619U;
	hash &= 0xff;
	if (sysctl_warned[hash / BITS_PER_LONG] & (1UL << (hash % BITS_PER_LONG)))
		return;
	sysctl_warned[hash / BITS_PER_LONG] |= 1UL << (hash % BITS_PER_LONG);
	if (nlen >= 2 && name[0] == 1 && name[1] == 4)
		return;
	if (!printk_ratelimit())
		return;
	printk(KERN_INFO "warning: process `%s' used the deprecated sysctl system call with ",
	       current->comm);
	for (int i = 0; i < nlen; i++)
		printk(KERN_CONT "%d.", name[i]);
	printk(KERN_CONT "\n");
}

/* The common steps of both forms once the record is read: the name is
 * read and warned about; the call itself is gone (-ENOSYS), and the old
 * length goes back unchanged. */
static long do_sysctl(const int __user *uname, int nlen, bool has_oldval, void __user *oldlenp,
		      size_t oldlen_size)
{
	unsigned char oldlen[sizeof(unsigned long)];
	int name[CTL_MAXNAME];

	if (has_oldval && !oldlenp)
		return -EFAULT;
	if (oldlenp && copy_from_user(oldlen, oldlenp, oldlen_size))
		return -EFAULT;
	if ((unsigned int)nlen > CTL_MAXNAME)
		return -ENOTDIR;
	if (copy_from_user(name, uname, (unsigned long)nlen * sizeof(int)))
		return -EFAULT;
	warn_on_bintable(name, nlen);
	if (oldlenp && copy_to_user(oldlenp, oldlen, oldlen_size))
		return -EFAULT;
	return -ENOSYS;
}

long sys_sysctl(struct __sysctl_args __user *args)
{
	struct __sysctl_args tmp;

	if (copy_from_user(&tmp, args, sizeof(tmp)))
		return -EFAULT;
	return do_sysctl((const int __user *)tmp.name, tmp.nlen, tmp.oldval != nullptr,
			 (void __user *)tmp.oldlenp, sizeof(unsigned long));
}

long compat_sys_sysctl(struct compat_sysctl_args __user *args)
{
	struct compat_sysctl_args tmp;

	if (copy_from_user(&tmp, args, sizeof(tmp)))
		return -EFAULT;
	return do_sysctl((const int __user *)(unsigned long)tmp.name, tmp.nlen, tmp.oldval != 0,
			 (void __user *)(unsigned long)tmp.oldlenp, sizeof(compat_size_t));
}

int __init sysctl_init(void)
{
	register_sysctl_table(sysctl_base_table);
	/* The rows the memory code serves itself. */
	register_sysctl("vm", vmstat_sysctl_table);
	register_sysctl("vm", watermark_sysctl_table);
	return 0;
}

KOVRA_END_DECLS
