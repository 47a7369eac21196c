#include "kt_files.h"
#include <kovra/fs.h>
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/spinlock.h>
#include <kovra/task_work.h>

KOVRA_BEGIN_DECLS

void kt_close(long fd)
{
	SyS_close((unsigned int)fd);
	task_work_run();
	flush_delayed_fput();
}

struct file *kt_fd_file(int fd)
{
	return __fcheck_files(current->files, (unsigned int)fd);
}

bool kt_take_signal(int sig)
{
	sigset_t keep;
	siginfo_t info;
	int got;

	sigfillset(&keep);
	sigdelset(&keep, sig);
	spin_lock_irq(&current->sighand->siglock);
	got = dequeue_signal(current, &keep, &info);
	spin_unlock_irq(&current->sighand->siglock);
	return got == sig;
}

KOVRA_END_DECLS
