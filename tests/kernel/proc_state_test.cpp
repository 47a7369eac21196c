/* Self-tests of the per-process state files in the image: the limits
 * table's columns, where a sleeping kernel thread waits and its stack,
 * a running task's wait channel, the personality word, the I/O counts of
 * a group whose threads exited, and the access rules for a reader without
 * the right to trace. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/seq_file.h>
#include <kovra/sched.h>
#include <kovra/sched_signal.h>
#include <kovra/signal.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/errno.h>
#include <uapi/kovra/resource.h>
#include "kt_in_task.h"
#include "kt_cred.h"
#include "kt_proc_seq.h"

KOVRA_BEGIN_DECLS

static int kt_count_lines(const char *s)
{
	int n = 0;

	for (; *s; s++)
		n += *s == '\n';
	return n;
}

KSELFTEST(proc_state_of_a_sleeping_kernel_thread)
{
	struct kt_proc_seq *s = kt_proc_seq_new(8192);
	struct task_struct *t = kthreadd_task;

	KT_EXPECT(s);
	if (!s)
		return;

	KT_EXPECT_EQ(proc_pid_personality(&s->m, &init_pid_ns, nullptr, t), 0);
	KT_EXPECT_STREQ(kt_proc_seq_text(s), "00000000\n");

	/* kthreadd sleeps in its own loop: a symbol name (or "0" when the
	 * address has none), no newline. */
	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_pid_wchan(&s->m, &init_pid_ns, nullptr, t), 0);
	KT_EXPECT(s->m.count >= 1 && !strchr(kt_proc_seq_text(s), '\n'));

	/* The one reading runs: "0". */
	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_pid_wchan(&s->m, &init_pid_ns, nullptr, current), 0);
	KT_EXPECT_STREQ(kt_proc_seq_text(s), "0");

	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_pid_stack(&s->m, &init_pid_ns, nullptr, t), 0);
	KT_EXPECT(strncmp(kt_proc_seq_text(s), "[<", 2) == 0);
	KT_EXPECT(kt_count_lines(kt_proc_seq_text(s)) >= 1 &&
		  kt_count_lines(kt_proc_seq_text(s)) <= 64);
	KT_EXPECT(!strstr(kt_proc_seq_text(s), "ffffffffffffffff"));

	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_pid_schedstat(&s->m, &init_pid_ns, nullptr, t), 0);
	KT_EXPECT_EQ(kt_count_lines(kt_proc_seq_text(s)), 1);

	kt_proc_seq_free(s);
}

static void kt_limits_user(struct kselftest_ctx *__kst_ctx, struct kst_user *u)
{
	struct kt_proc_seq *s = kt_proc_seq_new(8192);
	struct rlimit *rlim = current->signal->rlim;

	KT_EXPECT(s);
	if (!s)
		return;
	rlim[RLIMIT_NOFILE].rlim_cur = RLIM_INFINITY;
	rlim[RLIMIT_NOFILE].rlim_max = 4096;
	rlim[RLIMIT_NICE].rlim_cur = 5;
	rlim[RLIMIT_NICE].rlim_max = RLIM_INFINITY;

	KT_EXPECT_EQ(proc_pid_limits(&s->m, &init_pid_ns, nullptr, current), 0);
	KT_EXPECT(strncmp(kt_proc_seq_text(s),
			  "Limit                     Soft Limit           Hard Limit           Units     \n",
			  79) == 0);
	KT_EXPECT(strstr(kt_proc_seq_text(s),
			 "\nMax open files            unlimited            4096                 files     \n"));
	/* The limits without a unit end after the hard-limit column. */
	KT_EXPECT(strstr(kt_proc_seq_text(s),
			 "\nMax nice priority         5                    unlimited            \n"));
	KT_EXPECT_EQ(kt_count_lines(kt_proc_seq_text(s)), 17);

	/* I/O of the group: its exited threads' counts are kept. */
	current->ioac.rchar = 7;
	current->signal->ioac.rchar = 100;
	current->signal->ioac.syscw = 3;
	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_tgid_io_accounting(&s->m, &init_pid_ns, nullptr, current), 0);
	KT_EXPECT(strncmp(kt_proc_seq_text(s), "rchar: 107\nwchar: ", 18) == 0);
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nsyscw: 3\n"));
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\ncancelled_write_bytes: 0\n"));
	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_tid_io_accounting(&s->m, &init_pid_ns, nullptr, current), 0);
	KT_EXPECT(strncmp(kt_proc_seq_text(s), "rchar: 7\n", 9) == 0);
	KT_EXPECT(strstr(kt_proc_seq_text(s), "\nsyscw: 0\n"));

	/* Another user without capabilities may not trace a kernel thread:
	 * refused, nothing written; the wait channel's "0" needs no right. */
	struct cred *c = kt_nocap_new();

	c->uid = c->euid = c->suid = c->fsuid = kuid_t{ 1000 };
	commit_creds(c);
	kt_proc_seq_reset(s);
	KT_EXPECT_EQ(proc_pid_stack(&s->m, &init_pid_ns, nullptr, kthreadd_task), -EPERM);
	KT_EXPECT_EQ(proc_pid_syscall(&s->m, &init_pid_ns, nullptr, kthreadd_task), -EPERM);
	KT_EXPECT_EQ(proc_pid_personality(&s->m, &init_pid_ns, nullptr, kthreadd_task), -EPERM);
	KT_EXPECT_EQ(proc_tgid_io_accounting(&s->m, &init_pid_ns, nullptr, kthreadd_task), -EACCES);
	KT_EXPECT_EQ(s->m.count, 0);
	KT_EXPECT_EQ(proc_pid_wchan(&s->m, &init_pid_ns, nullptr, kthreadd_task), 0);
	KT_EXPECT_STREQ(kt_proc_seq_text(s), "0");
	kt_proc_seq_free(s);
}

KSELFTEST(proc_state_limits_and_io)
{
	KT_EXPECT(kt_run_in_task(__kst_ctx, kt_limits_user));
}

KOVRA_END_DECLS
