/* /proc/sys as a program sees it: the base directories in name order,
 * values read and written as text, refused numbers, the permission rules
 * for root and others, and poll on the host name. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* The names of a directory after "." and "..", joined by spaces. */
static void listing(const char *dir, char *out, size_t size)
{
	DIR *d = opendir(dir);
	struct dirent *e;
	int pos = 0;

	out[0] = 0;
	while (d && (e = readdir(d))) {
		if (pos == 0 && !strcmp(e->d_name, ".")) {
			pos = 1;
			continue;
		}
		if (pos == 1 && !strcmp(e->d_name, "..")) {
			pos = 2;
			continue;
		}
		if (pos < 2)
			break;
		if (strlen(out) + strlen(e->d_name) + 2 < size) {
			if (out[0])
				strcat(out, " ");
			strcat(out, e->d_name);
		}
	}
	if (d)
		closedir(d);
}

static void numbers(void)
{
	static const struct {
		const char *text;
		int written;	/* bytes consumed, or -errno */
		const char *after;
	} cases[] = {
		{ "0x10", 4, "16\n" },
		{ "010", 3, "8\n" },
		{ "10 20", 3, "10\n" },
		{ "12abc", -EINVAL, "10\n" },
		{ "", 0, "10\n" },
		{ "-", -EINVAL, "10\n" },
		{ "2147483648", -EINVAL, "10\n" },
		{ "1024\n", 5, "1024\n" },
	};
	const char *path = "/proc/sys/kernel/max_lock_depth";
	char buf[64];

	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		int w = write_text(path, cases[i].text);
		int n = read_text(path, buf, sizeof(buf));

		check(w == cases[i].written && n > 0 && !strcmp(buf, cases[i].after),
		      "max_lock_depth_write", "'%s': wrote %d (want %d), reads '%s'",
		      cases[i].text, w, cases[i].written, n > 0 ? buf : "");
	}
}

static void permissions_of_others(void)
{
	pid_t pid = fork();
	int status;

	if (pid == 0) {
		int fails = 0;

		if (setgid(1000) || setuid(1000))
			_exit(100);
		/* Writable by its owner only. */
		if (open("/proc/sys/kernel/max_lock_depth", O_WRONLY) >= 0 || errno != EACCES)
			fails++;
		/* Readable by nobody but root. */
		if (open("/proc/sys/kernel/cad_pid", O_RDONLY) >= 0 || errno != EACCES)
			fails++;
		if (open("/proc/sys/kernel/printk", O_RDONLY) < 0)
			fails++;
		_exit(fails);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "nonroot_permissions",
	      "status %#x", status);
}

static void hostname_poll(void)
{
	struct pollfd p;
	char buf[128];
	int fd = open("/proc/sys/kernel/hostname", O_RDONLY);
	int r0, r1, r2;

	p.fd = fd;
	p.events = POLLIN | POLLPRI;
	r0 = poll(&p, 1, 0);
	int quiet = r0 == 1 && !(p.revents & (POLLPRI | POLLERR));
	sethostname("sysctl-host", 11);
	p.revents = 0;
	r1 = poll(&p, 1, 1000);
	int changed = r1 == 1 && (p.revents & (POLLPRI | POLLERR)) == (POLLPRI | POLLERR);
	p.revents = 0;
	r2 = poll(&p, 1, 0);
	int once = r2 == 1 && !(p.revents & POLLPRI);
	check(fd >= 0 && quiet && changed && once, "hostname_poll",
	      "fd %d: %d %d %d, revents %#x", fd, r0, r1, r2, p.revents);
	if (fd >= 0)
		close(fd);

	int n = read_text("/proc/sys/kernel/hostname", buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, "sysctl-host\n"), "hostname_read", "'%s'", n > 0 ? buf : "");
	n = write_text("/proc/sys/kernel/domainname", "example.org\n");
	int m = read_text("/proc/sys/kernel/domainname", buf, sizeof(buf));
	check(n == 12 && m > 0 && !strcmp(buf, "example.org\n"), "domainname_write",
	      "wrote %d, reads '%s'", n, m > 0 ? buf : "");
}

/* One tunable: its mode and starting value, a value within its range
 * (read back), one outside it (EINVAL, the good value kept). */
struct tunable {
	const char *path;
	unsigned int mode;
	const char *initial;	/* NULL: computed at boot */
	const char *good;	/* NULL: read-only */
	const char *bad;
	/* What reads give once the good write took effect (the kernel may
	 * undo part of it a little later, from another thread); NULL: good. */
	const char *reads;
};

/* Each case is put back to its old value afterwards. */
static void check_tunables(const struct tunable *cases, unsigned int count, const char *name)
{
	char path[96], old[64], buf[64];
	struct stat st;

	for (unsigned int i = 0; i < count; i++) {
		snprintf(path, sizeof(path), "/proc/sys/%s", cases[i].path);
		int isreg = stat(path, &st) == 0 && S_ISREG(st.st_mode);
		int n;
		/* A value the row before put back may still be settling. */
		int initial = WAIT_FOR((n = read_text(path, old, sizeof(old))) > 0 &&
				       (cases[i].initial ? !strcmp(old, cases[i].initial)
							 : old[n - 1] == '\n' && n > 1));
		int good = 1, bad = 1;

		if (cases[i].good) {
			char want[64];

			snprintf(want, sizeof(want), "%s\n",
				 cases[i].reads ? cases[i].reads : cases[i].good);
			good = write_text(path, cases[i].good) == (int)strlen(cases[i].good) &&
			       WAIT_FOR(read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, want));
			bad = write_text(path, cases[i].bad) == -EINVAL &&
			      read_text(path, buf, sizeof(buf)) > 0 && !strcmp(buf, want);
			if (n > 0)
				write_text(path, old);
		}
		check(isreg && (st.st_mode & 0777) == cases[i].mode && initial && good && bad, name,
		      "%s: mode %o, initial '%s', good %d, bad %d", cases[i].path,
		      isreg ? st.st_mode & 0777 : 0, n > 0 ? old : "", good, bad);
	}
}

static void check_dir_mode(const char *path, const char *name)
{
	struct stat st;

	check(stat(path, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0555, name,
	      "%s: mode %o", path, st.st_mode);
}

/* Tunables of file features. */
static void fs_tunables(void)
{
	static const struct tunable cases[] = {
		{ "fs/leases-enable", 0644, "1\n", "0", "one" },
		{ "fs/dir-notify-enable", 0644, "1\n", "0", "1x" },
		{ "fs/lease-break-time", 0644, "45\n", "30", "2147483648" },
		{ "fs/aio-nr", 0444, "0\n", NULL, NULL },
		{ "fs/aio-max-nr", 0644, "65536\n", "1000", "-1" },
		{ "fs/inotify/max_user_instances", 0644, "128\n", "64", "-1" },
		{ "fs/inotify/max_user_watches", 0644, "8192\n", "100", "-5" },
		{ "fs/inotify/max_queued_events", 0644, "16384\n", "0", "-1" },
		{ "fs/epoll/max_user_watches", 0644, NULL, "77", "9223372036854775808" },
	};

	check_tunables(cases, sizeof(cases) / sizeof(cases[0]), "fs_tunable");
	check_dir_mode("/proc/sys/fs/inotify", "fs_inotify_dir");
}

/* Tunables of the kernel directory and its random, keys and
 * usermodehelper sub-directories. */
static void kernel_tunables(void)
{
	static const struct tunable cases[] = {
		{ "kernel/core_uses_pid", 0644, "0\n", "1", "x" },
		{ "kernel/core_pipe_limit", 0644, "0\n", "4", "x" },
		{ "kernel/sched_nr_migrate", 0644, "32\n", "16", "2147483648" },
		{ "kernel/sched_schedstats", 0644, "0\n", "1", "2" },
		{ "kernel/numa_balancing", 0644, "0\n", "1", "-1" },
		{ "kernel/numa_balancing_scan_size_mb", 0644, "256\n", "1", "0" },
		{ "kernel/sched_autogroup_enabled", 0644, "0\n", "1", "2" },
		{ "kernel/sched_cfs_bandwidth_slice_us", 0644, "5000\n", "1", "0" },
		{ "kernel/acct", 0644, "4\t2\t30\n", "5\t3\t60", "x" },
		{ "kernel/ftrace_enabled", 0644, "1\n", "0", "z" },
		/* Only the soft detector runs: without a hardware counter the
		 * hard one switches itself off again when turned on (its
		 * per-CPU threads find that out after the write returns). */
		{ "kernel/watchdog", 0644, "1\n", "0", "2" },
		{ "kernel/nmi_watchdog", 0644, "0\n", "1", "-1", "0" },
		{ "kernel/soft_watchdog", 0644, "1\n", "0", "2" },
		{ "kernel/io_delay_type", 0644, "0\n", "3", "q" },
		{ "kernel/acpi_video_flags", 0644, "0\n", "4", "-1" },
		{ "kernel/perf_event_paranoid", 0644, "3\n", "1", "p" },
		{ "kernel/perf_event_mlock_kb", 0644, "516\n", "1024", "k" },
		{ "kernel/perf_event_max_sample_rate", 0644, "100000\n", "50000", "0" },
		{ "kernel/perf_cpu_time_max_percent", 0644, "25\n", "50", "101" },
		{ "kernel/perf_event_max_stack", 0644, "127\n", "64", "655361" },
		{ "kernel/perf_event_max_contexts_per_stack", 0644, "8\n", "1000", "1001" },
		{ "kernel/random/poolsize", 0444, "4096\n", NULL, NULL },
		{ "kernel/random/entropy_avail", 0444, NULL, NULL, NULL },
		{ "kernel/random/read_wakeup_threshold", 0644, "64\n", "1024", "7" },
		{ "kernel/random/write_wakeup_threshold", 0644, "896\n", "0", "4097" },
		{ "kernel/random/urandom_min_reseed_secs", 0644, "60\n", "30", "z" },
		{ "kernel/keys/maxkeys", 0644, "200\n", "1", "0" },
		{ "kernel/keys/root_maxbytes", 0644, "25000000\n", "2147483647", "2147483648" },
		{ "kernel/keys/gc_delay", 0644, "300\n", "0", "-1" },
	};
	char a[64], b[64], c[64];
	struct stat st;

	check_tunables(cases, sizeof(cases) / sizeof(cases[0]), "kernel_tunable");
	check_dir_mode("/proc/sys/kernel/random", "kernel_random_dir");
	check_dir_mode("/proc/sys/kernel/keys", "kernel_keys_dir");
	check_dir_mode("/proc/sys/kernel/usermodehelper", "kernel_umh_dir");

	/* The boot id is made once; a uuid is new on every read. */
	int ok = read_text("/proc/sys/kernel/random/boot_id", a, sizeof(a)) == 37 &&
		 read_text("/proc/sys/kernel/random/boot_id", b, sizeof(b)) == 37 && !strcmp(a, b);
	ok = ok && a[8] == '-' && a[14] == '4' && a[36] == '\n';
	check(ok, "kernel_boot_id", "'%s' then '%s'", a, b);
	ok = read_text("/proc/sys/kernel/random/uuid", b, sizeof(b)) == 37 &&
	     read_text("/proc/sys/kernel/random/uuid", c, sizeof(c)) == 37 && strcmp(b, c) &&
	     strcmp(a, b);
	check(ok, "kernel_uuid", "'%s' then '%s'", b, c);

	/* The helpers' capability limits: root only, all capabilities, and a
	 * write can take one away but not give it back. */
	ok = stat("/proc/sys/kernel/usermodehelper/bset", &st) == 0 &&
	     (st.st_mode & 0777) == 0600 &&
	     read_text("/proc/sys/kernel/usermodehelper/inheritable", a, sizeof(a)) > 0 &&
	     !strcmp(a, "4294967295\t63\n");
	check(ok, "kernel_umh_caps", "mode %o, '%s'", st.st_mode & 0777, a);

	/* The one-way switch: 0 is refused while it is still 0. */
	check(write_text("/proc/sys/kernel/unprivileged_bpf_disabled", "0") == -EINVAL &&
		      read_text("/proc/sys/kernel/unprivileged_bpf_disabled", a, sizeof(a)) > 0 &&
		      !strcmp(a, "0\n"),
	      "kernel_bpf_switch", "'%s'", a);
}

/* Memory, debugging and id tunables, the same way.  The byte forms of the
 * dirty limits are left out: their floor refuses the 0 they start at, so
 * they could not be put back. */
static void vm_debug_tunables(void)
{
	static const struct tunable cases[] = {
		{ "vm/panic_on_oom", 0644, "0\n", "2", "3" },
		{ "vm/oom_dump_tasks", 0644, "1\n", "0", "one" },
		{ "vm/page-cluster", 0644, NULL, "2", "-1" },
		{ "vm/dirty_background_ratio", 0644, "10\n", "5", "-1" },
		{ "vm/dirty_ratio", 0644, "20\n", "30", "101" },
		{ "vm/dirty_expire_centisecs", 0644, "3000\n", "1500", "-1" },
		{ "vm/dirtytime_expire_seconds", 0644, "43200\n", "100", "-1" },
		{ "vm/nr_pdflush_threads", 0444, "0\n", NULL, NULL },
		{ "vm/swappiness", 0644, "60\n", "10", "101" },
		{ "vm/nr_overcommit_hugepages", 0644, "0\n", "4", "-1" },
		{ "vm/extfrag_threshold", 0644, "500\n", "400", "1001" },
		{ "vm/compact_unevictable_allowed", 0644, "1\n", "0", "2" },
		{ "vm/memory_failure_early_kill", 0644, "0\n", "1", "2" },
		{ "debug/kprobes-optimization", 0644, "0\n", "1", "2" },
		{ "fs/overflowuid", 0644, "65534\n", "65000", "65536" },
		{ "fs/overflowgid", 0644, "65534\n", "100", "-1" },
	};
	struct stat st;
	char buf[16];

	check_tunables(cases, sizeof(cases) / sizeof(cases[0]), "vm_debug_tunable");
	/* Write-only: any value starts compaction, nothing can be read. */
	check(stat("/proc/sys/vm/compact_memory", &st) == 0 && (st.st_mode & 0777) == 0200 &&
		      write_text("/proc/sys/vm/compact_memory", "1") == 1 &&
		      read_text("/proc/sys/vm/compact_memory", buf, sizeof(buf)) < 0,
	      "vm_compact_memory", "mode %o", st.st_mode & 0777);
}

/* The binary call is gone: ENOSYS, with the old length left as it was. */
static void binary_call(void)
{
	struct {
		int *name;
		int nlen;
		void *oldval;
		size_t *oldlenp;
		void *newval;
		size_t newlen;
		unsigned long unused[4];
	} args = { 0 };
	int name[11] = { 1, 4 };
	char old[16];
	size_t oldlen = sizeof(old);
	long r;

	args.name = name;
	args.nlen = 2;
	args.oldval = old;
	args.oldlenp = &oldlen;
	r = syscall(SYS__sysctl, &args);
	check(r == -1 && errno == ENOSYS && oldlen == sizeof(old), "binary_enosys",
	      "r %ld errno %d oldlen %zu", r, errno, oldlen);
	args.nlen = 11;
	r = syscall(SYS__sysctl, &args);
	check(r == -1 && errno == ENOTDIR, "binary_name_too_long", "r %ld errno %d", r, errno);
	args.nlen = 2;
	args.oldlenp = NULL;
	r = syscall(SYS__sysctl, &args);
	check(r == -1 && errno == EFAULT, "binary_oldval_without_length", "r %ld errno %d", r,
	      errno);
}

int main(int argc, char **argv)
{
	char buf[2048];
	struct stat st;
	int n;

	tap_start(argv[0]);

	listing("/proc/sys", buf, sizeof(buf));
	check(strstr(buf, "debug dev fs kernel net vm") != NULL, "top_listing", "'%s'", buf);
	check(stat("/proc/sys", &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0555,
	      "top_mode", "mode %o", st.st_mode);
	listing("/proc/sys/vm", buf, sizeof(buf));
	check(strstr(buf, "drop_caches") && strstr(buf, "min_free_kbytes") &&
		      strstr(buf, "stat_interval"),
	      "vm_listing", "'%s'", buf);

	n = read_text("/proc/sys/kernel/printk", buf, sizeof(buf));
	check(n == 8 && !strcmp(buf, "7\t4\t1\t7\n"), "printk_levels", "read %d '%s'", n,
	      n > 0 ? buf : "");
	n = read_text("/proc/sys/kernel/ostype", buf, sizeof(buf));
	check(n > 0 && !strcmp(buf, "Kovra\n"), "ostype", "'%s'", n > 0 ? buf : "");

	/* One read takes the whole value; the next is at its end. */
	int fd = open("/proc/sys/kernel/printk", O_RDONLY);
	int a = (int)read(fd, buf, 2), b = (int)read(fd, buf + 2, 10);
	check(a == 2 && !memcmp(buf, "7\t", 2) && b == 0, "short_read", "%d %d", a, b);
	close(fd);

	numbers();

	check(write_text("/proc/sys/vm/drop_caches", "0") == -EINVAL &&
		      write_text("/proc/sys/vm/drop_caches", "5") == -EINVAL,
	      "drop_caches_bounds", "0 or 5 taken");
	/* One keyword and its newline, as echo writes it. */
	n = read_text("/proc/sys/kernel/printk_devkmsg", buf, sizeof(buf));
	int on = write_text("/proc/sys/kernel/printk_devkmsg", "on\n");
	int bare = write_text("/proc/sys/kernel/printk_devkmsg", "on");
	int back = write_text("/proc/sys/kernel/printk_devkmsg", "ratelimit\n");
	check(n > 0 && !strcmp(buf, "ratelimit\n") && on == 3 && bare == -EINVAL && back == 10,
	      "printk_devkmsg", "read '%s', on %d, bare %d, back %d", n > 0 ? buf : "", on, bare,
	      back);
	/* A one-way switch refuses going back. */
	n = write_text("/proc/sys/kernel/modules_disabled", "0");
	check(n == -EINVAL, "modules_disabled_one_way", "write 0: %d", n);

	/* The mode binds root too. */
	n = write_text("/proc/sys/kernel/bootloader_version", "1");
	check(n == -EACCES || n == -EPERM, "readonly_root", "write %d", n);
	check(chmod("/proc/sys/kernel/printk", 0666) < 0 && errno == EPERM, "chmod_refused",
	      "errno %d", errno);
	check(access("/proc/sys/kernel/printk", X_OK) < 0 && errno == EACCES, "exec_refused",
	      "errno %d", errno);
	check(stat("/proc/sys/kernel/cad_pid", &st) == 0 && (st.st_mode & 0777) == 0600,
	      "stat_mode", "mode %o", st.st_mode);
	check(open("/proc/sys/kernel/no_such_entry", O_RDONLY) < 0 && errno == ENOENT,
	      "missing_entry", "errno %d", errno);

	permissions_of_others();
	hostname_poll();
	binary_call();
	fs_tunables();
	vm_debug_tunables();
	kernel_tunables();

	return tap_end();
}
