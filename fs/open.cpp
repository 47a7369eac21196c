/* Closing open files and the close system call. */
#include <kovra/file.h>
#include <kovra/fdtable.h>
#include <kovra/fs.h>
#include <kovra/dnotify.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/sched.h>

KOVRA_BEGIN_DECLS

int filp_close(struct file *filp, void *id)
{
	int retval = 0;

	/* Closing a file nobody holds is a caller's bug: say where, leave
	 * the file alone. */
	if (!file_count(filp)) {
		pr_err("VFS: Close: file count is 0\n");
		WARN_ON(1);
		return 0;
	}

	if (filp->f_op->flush)
		retval = filp->f_op->flush(filp, id);

	if (!(filp->f_mode & FILE_MODE_PATH)) {
		dnotify_flush(filp, id);
		locks_remove_posix(filp, id);
	}
	fput(filp);
	return retval;
}

long SyS_close(unsigned int fd)
{
	int retval = __close_fd(current->files, fd);

	/* The descriptor is gone whatever flush said: a restart would find
	 * nothing to close. */
	if (unlikely(retval == -ERR_RESTART_SYSCALL || retval == -ERESTARTNOINTR ||
		     retval == -ERESTARTNOHAND || retval == -ERESTART_RESTARTBLOCK))
		retval = -EINTR;
	return retval;
}

KOVRA_END_DECLS
