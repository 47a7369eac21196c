/* Self-tests of the per-process status files in the image: the text of
 * status, stat and statm for a kernel thread (no address space) and for a
 * task about to enter user mode, the escaping of the command name, the
 * signal-set rendering and a buffer too small for the name. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/seq_file.h>
#include <kovra/fs.h>
#include <kovra/cred.h>
#include <kovra/sched.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/binfmts.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/slab.h>
#include <kovra/sprintf.h>
#include <kovra/mm_types.h>
#include <asm/page.h>
#include "kt_in_task.h"
#include "kt_proc_seq.h"

KOVRA_BEGIN_DECLS

/* Field n (1-based, as the stat file numbers them) of a stat line; the
 * command name may hold spaces, so fields from 3 on count from its last
 * parenthesis. */
static const char *kt_stat_field(const char *line, int n, char *out, size_t outlen)
{
	const char *p = strrchr(line, ')');

	out[0] = 0;
	if (!p || n < 3)
		return out;
	p += 2;
	for (int i = 3; i < n && p; i++) {
		p = strchr(p, ' ');
		if (p)
			p++;
	}
	if (!p)
		return out;
	size_t len = strcspn(p, " \n");
	if (len >= outlen)
		len = outlen - 1;
	memcpy(out, p, len);
	out[len] = 0;
	return out;
}

static int kt_stat_fields(const char *line)
{
	const char *p = strrchr(line, ')');
	int n = 2;

	while (p && (p = strchr(p, ' ')) != nullptr) {
		n++;
		p++;
	}
	return n;
}

KSELFTEST(proc_status_of_a_kernel_thread)
{
	struct kt_proc_seq *s = kt_proc_seq_new(4096);
	struct task_struct *t = kthreadd_task;
	struct pid *pid = get_task_pid(t, PIDTYPE_PID);
	char f[32];

	KT_EXPECT(s && pid);
	if (!s || !pid)
		goto out;

	KT_EXPECT_EQ(proc_pid_status(&s->m, &init_pid_ns, pid, t), 0);
	KT_EXPECT(strncmp(kt_proc_seq_text(s), "Name:\tkthreadd\n", 15) == 0);
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nState:\tS (sleeping)\nTgid:\t2\nNgid:\t0\nPid:\t2\nPPid:\t0\n"));
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n"));
	/* No supplementary groups still leaves the separating space. */
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nGroups:\t \nNStgid:\t2\nNSpid:\t2\nNSpgid:\t0\nNSsid:\t0\n"));
	KT_EXPECT(!strstr(kt_proc_seq_text(s), "VmPeak"));
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nCapEff:\t0000003fffffffff\n"));
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nSeccomp:\t0\nCpus_allowed:\t"));
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nnonvoluntary_ctxt_switches:\t"));

	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_pid_statm(&s->m, &init_pid_ns, pid, t), 0);
	KT_EXPECT_STREQ(kt_proc_seq_text(s), "0 0 0 0 0 0 0\n");

	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_tgid_stat(&s->m, &init_pid_ns, pid, t), 0);
	KT_EXPECT(strncmp(kt_proc_seq_text(s), "2 (kthreadd) S 0 0 0 0 -1 ", 26) == 0);
	KT_EXPECT_EQ(kt_stat_fields(kt_proc_seq_text(s)), 52);
	/* No address space: sizes and addresses read 0. */
	static const int zero_fields[] = { 23, 24, 26, 27, 28, 45, 46, 47, 48, 49, 50, 51 };
	for (int n : zero_fields)
		KT_EXPECT_STREQ(kt_stat_field(kt_proc_seq_text(s), n, f, sizeof(f)), "0");
	KT_EXPECT_STREQ(kt_stat_field(kt_proc_seq_text(s), 19, f, sizeof(f)), "0");	/* nice */
	KT_EXPECT_STREQ(kt_stat_field(kt_proc_seq_text(s), 20, f, sizeof(f)), "1");	/* threads */
out:
	put_pid(pid);
	kt_proc_seq_free(s);
}

KSELFTEST(proc_status_render_sigset)
{
	struct kt_proc_seq *s = kt_proc_seq_new(256);
	sigset_t set;

	KT_EXPECT(s);
	if (!s)
		return;
	sigemptyset(&set);
	sigaddset(&set, 1);
	sigaddset(&set, 9);
	sigaddset(&set, 64);
	render_sigset_t(&s->m, "SigX:\t", &set);
	KT_EXPECT_STREQ(kt_proc_seq_text(s), "SigX:\t8000000000000101\n");
	kt_proc_seq_free(s);
}

/* In a task with an address space: the memory lines and counts, and a
 * command name that needs escaping in status but not in stat. */
static void kt_status_user(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct kt_proc_seq *s = kt_proc_seq_new(8192);
	struct pid *pid = get_task_pid(current, PIDTYPE_PID);
	unsigned long size, resident, shared, text, lib, data;
	char f[32];

	KT_EXPECT(s && pid);
	if (!s || !pid)
		goto out;
	set_task_comm(current, "a\nb\\c");
	/* The task is a user task from here on; say so a moment early, so
	 * that its address space counts as its own. */
	current->flags &= ~PF_KTHREAD;

	KT_EXPECT_EQ(proc_pid_status(&s->m, &init_pid_ns, pid, current), 0);
	KT_EXPECT(strncmp(kt_proc_seq_text(s), "Name:\ta\\nb\\\\c\n", 14) == 0);
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nVmPeak:\t"));
	KT_EXPECT(strstr(kt_proc_seq_text(s), " kB\nHugetlbPages:\t       0 kB\nThreads:\t1\nSigQ:\t"));

	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_pid_statm(&s->m, &init_pid_ns, pid, current), 0);
	KT_EXPECT_EQ(sscanf(kt_proc_seq_text(s), "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared,
			    &text, &lib, &data), 6);
	KT_EXPECT(size == current->mm->total_vm && size > 0);
	KT_EXPECT_EQ(lib, 0);

	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_tid_stat(&s->m, &init_pid_ns, pid, current), 0);
	/* stat carries the name raw between its parentheses. */
	KT_EXPECT(strstr(kt_proc_seq_text(s), " (a\nb\\c) R "));
	KT_EXPECT_EQ(kt_stat_fields(kt_proc_seq_text(s)), 52);
	snprintf(f, sizeof(f), "%lu", current->mm->total_vm * PAGE_SIZE);
	char g[32];
	KT_EXPECT_STREQ(kt_stat_field(kt_proc_seq_text(s), 23, g, sizeof(g)), f);
	snprintf(f, sizeof(f), "%lu", current->mm->start_stack);
	KT_EXPECT_STREQ(kt_stat_field(kt_proc_seq_text(s), 28, g, sizeof(g)), f);

	/* A buffer too small for the escaped name is marked overflowed, so
	 * that the reader retries with a larger one. */
	kt_proc_seq_free(s);
	s = kt_proc_seq_new(8);
	KT_EXPECT(s);
	if (s) {
		KT_EXPECT_EQ(proc_pid_status(&s->m, &init_pid_ns, pid, current), 0);
		KT_EXPECT(seq_has_overflowed(&s->m));
	}
out:
	put_pid(pid);
	kt_proc_seq_free(s);
}

KSELFTEST(proc_status_of_a_user_task)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_status_user));
}

KOVRA_END_DECLS
