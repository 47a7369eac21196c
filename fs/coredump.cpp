/* Core dumps: a group killed by a core-dump signal stops every other user
 * of its address space, opens the file kernel.core_pattern names (or
 * starts the helper it names and feeds it through a pipe), has the
 * program's handler write the core, and lets the stopped threads exit. */
#include <kovra/kernel.h>
#include <kovra/audit.h>
#include <kovra/binfmts.h>
#include <kovra/completion.h>
#include <kovra/coredump.h>
#include <kovra/cred.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/printk.h>
#include <kovra/rculist.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/freezer.h>
#include <kovra/fs.h>
#include <kovra/fs_struct.h>
#include <kovra/ktime.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/namei.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/read_write.h>
#include <kovra/resource.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_signal.h>
#include <kovra/sched_task.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/umh.h>
#include <kovra/user_namespace.h>
#include <kovra/utsname.h>
#include <uapi/kovra/fcntl.h>
#include <uapi/kovra/resource.h>
#include <kovra/task_lock.h>
#include <asm/processor.h>
#include <asm/uaccess.h>
#include <asm/ptrace.h>

KOVRA_BEGIN_DECLS

int core_uses_pid;
int core_pipe_limit;
char core_pattern[128] = "core";

/* The dumping process's id as it sees it. */
static int coredump_tgid_vnr(void)
{
	return task_tgid_nr_ns(current, task_active_pid_ns(current));
}

/* Dumps to pipes in progress, for kernel.core_pipe_limit. */
static atomic_t core_dump_count;

/* ---------------------------------------------------- stopping threads */

static int zap_process(struct task_struct *start, int exit_code, int flags)
	__must_hold(&start->sighand->siglock)
{
	struct task_struct *t;
	int nr = 0;

	/* From here every signal but SIGKILL is ignored. */
	start->signal->flags = SIGNAL_GROUP_COREDUMP | (unsigned int)flags;
	start->signal->group_exit_code = exit_code;
	start->signal->group_stop_count = 0;

	for_each_thread(start, t) {
		thread_siglock_held(start, t);
		task_clear_jobctl_pending(t, JOBCTL_PENDING_MASK);
		if (t != current && t->mm) {
			sigaddset(&t->pending.signal, SIGKILL);
			signal_wake_up(t, true);
			nr++;
		}
	}
	return nr;
}

static int zap_threads(struct task_struct *tsk, struct mm_struct *mm, struct core_state *core_state,
		       int exit_code)
{
	struct task_struct *g, *p;
	unsigned long flags;
	int nr = -EAGAIN;

	spin_lock_irq(&tsk->sighand->siglock);
	if (!signal_group_exit(tsk->signal)) {
		mm->core_state = core_state;
		tsk->signal->group_exit_task = tsk;
		nr = zap_process(tsk, exit_code, 0);
		clear_tsk_thread_flag(tsk, TIF_SIGPENDING);
	}
	spin_unlock_irq(&tsk->sighand->siglock);
	if (unlikely(nr < 0))
		return nr;

	tsk->flags |= PF_DUMPCORE;
	if (mm->mm_users.read() == nr + 1)
		goto done;
	/* Other processes share the address space (made with CLONE_VM and
	 * not CLONE_THREAD): they die with it.  The map lock held for
	 * writing keeps any of them from exec'ing meanwhile. */
	rcu_read_lock();
	for_each_process(g) {
		if (g == tsk->group_leader)
			continue;
		if (g->flags & PF_KTHREAD)
			continue;
		for_each_thread(g, p) {
			if (unlikely(!p->mm))
				continue;
			if (unlikely(p->mm == mm)) {
				if (lock_task_sighand(p, &flags)) {
					nr += zap_process(p, exit_code, SIGNAL_GROUP_EXIT);
					unlock_task_sighand(p, &flags);
				}
			}
			break;
		}
	}
	rcu_read_unlock();
done:
	core_state->nr_threads.set(nr);
	return nr;
}

static int coredump_wait(int exit_code, struct core_state *core_state)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;
	int core_waiters = -EBUSY;

	init_completion(&core_state->startup);
	core_state->dumper.task = tsk;
	core_state->dumper.next = nullptr;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	if (!mm->core_state)
		core_waiters = zap_threads(tsk, mm, core_state, exit_code);
	up_write(&mm->mmap_sem);

	if (core_waiters > 0) {
		struct core_thread *ptr;

		freezer_do_not_count();
		wait_for_completion(&core_state->startup);
		freezer_count();
		/* Their registers must be in memory before the notes read them. */
		ptr = core_state->dumper.next;
		while (ptr != nullptr) {
			wait_task_inactive(ptr->task, 0);
			ptr = ptr->next;
		}
	}
	return core_waiters;
}

static void coredump_finish(struct mm_struct *mm, bool core_dumped)
{
	struct core_thread *curr, *next;
	struct task_struct *task;

	spin_lock_irq(&current->sighand->siglock);
	if (core_dumped && !__fatal_signal_pending(current))
		current->signal->group_exit_code |= 0x80;
	current->signal->group_exit_task = nullptr;
	current->signal->flags = SIGNAL_GROUP_EXIT;
	spin_unlock_irq(&current->sighand->siglock);

	next = mm->core_state->dumper.next;
	while ((curr = next) != nullptr) {
		next = curr->next;
		task = curr->task;
		/* The thread may return (and its core_thread go away) as soon
		 * as it sees task cleared. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		__atomic_store_n(&curr->task, nullptr, __ATOMIC_RELEASE);
		wake_up_process(task);
	}
	mm->core_state = nullptr;
}

/* ----------------------------------------------------------- the helper */

/* In the helper before it executes: stdin is the pipe the dump goes
 * into, and a helper that crashes does not dump into itself. */
static int umh_pipe_setup(struct subprocess_info *info, struct cred *new_)
{
	struct file *files[2];
	struct coredump_params *cp = (struct coredump_params *)info->data;
	int err = create_pipe_files(files, 0);

	if (err)
		return err;
	cp->file = files[1];
	err = replace_fd(0, files[0], 0);
	fput(files[0]);
	current->signal->rlim[RLIMIT_CORE] = (struct rlimit){ 1, 1 };
	return err;
}

/* Waits until the helper has closed its end of the pipe: the dumper
 * counts as a reader meanwhile, so the helper sees the end of the data. */
static void wait_for_dump_helpers(struct file *file)
{
	struct pipe_inode_info *pipe = get_pipe_info(file);

	if (!pipe)
		return;
	pipe_lock(pipe);
	pipe->readers++;
	pipe->writers--;
	wake_up_interruptible_sync(&pipe->wait);
	kill_fasync(&pipe->fasync_readers, SIGIO, POLL_IN);
	/* Interruptible: a SIGKILL ends the wait. */
	while (pipe->readers > 1 && !signal_pending(current))
		pipe_wait(pipe);
	pipe->readers--;
	pipe->writers++;
	pipe_unlock(pipe);
}

/* --------------------------------------------------------- the name */

static int coredump_expand_name(struct core_name *cn, struct coredump_params *cprm,
				int **argv, int *argc)
{
	struct task_struct *tsk = current;
	const struct cred *cred = current_cred();
	struct core_name_values v;
	char comm[TASK_COMM_LEN];
	char hostname[__NEW_UTS_LEN + 1];
	char *pathbuf = nullptr;
	struct file *exe_file;
	int ret;

	v.tgid = task_tgid_nr_ns(tsk, task_active_pid_ns(tsk));
	v.tgid_init = task_tgid_nr_ns(tsk, &init_pid_ns);
	v.tid = task_pid_vnr(tsk);
	v.tid_init = task_pid_nr_ns(tsk, &init_pid_ns);
	v.uid = from_kuid(&init_user_ns, cred->uid);
	v.gid = from_kgid(&init_user_ns, cred->gid);
	v.dumpable = (int)(cprm->mm_flags & MMF_DUMPABLE_MASK);
	v.signr = cprm->siginfo->si_signo;
	v.time = ktime_get_real_seconds();
	down_read(&uts_sem);
	strlcpy(hostname, utsname()->nodename, sizeof(hostname));
	up_read(&uts_sem);
	v.hostname = hostname;
	v.comm = get_task_comm(comm, tsk);
	v.exe_path = nullptr;
	v.rlim_core = rlimit(RLIMIT_CORE);

	exe_file = strstr(core_pattern, "%E") ? get_mm_exe_file(tsk->mm) : nullptr;
	if (exe_file) {
		pathbuf = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
		if (!pathbuf) {
			fput(exe_file);
			return -ENOMEM;
		}
		char *path = file_path(exe_file, pathbuf, PATH_MAX);

		fput(exe_file);
		if (IS_ERR(path)) {
			kfree(pathbuf);
			return PTR_ERR(path);
		}
		v.exe_path = path;
	}
	ret = format_corename(cn, core_pattern, &v, core_uses_pid, argv, argc);
	kfree(pathbuf);
	return ret;
}

/* --------------------------------------------------------- the dump */

/* Any signal pending ends a dump (the dumped one was taken already). */
static bool dump_interrupted(void)
{
	return signal_pending(current);
}

void do_coredump(const struct siginfo *siginfo)
{
	struct core_state core_state;
	struct core_name cn = {};
	struct mm_struct *mm = current->mm;
	struct kovra_binfmt *binfmt;
	const struct cred *old_cred;
	struct cred *cred;
	int retval = 0;
	int ispipe;
	int *argv_offs = nullptr;
	int argc = 0;
	char **helper_argv = nullptr;
	struct files_struct *displaced;
	bool need_suid_safe = false;
	bool core_dumped = false;
	struct coredump_params cprm = {
		.siginfo = siginfo,
		.regs = task_pt_regs(current),
		.file = nullptr,
		.limit = rlimit(RLIMIT_CORE),
		/* A snapshot: the dumpability and filter cannot change under
		 * the dump. */
		.mm_flags = mm->flags,
		.written = 0,
		.pos = 0,
	};

	audit_core_dumps(siginfo->si_signo);

	binfmt = mm->binfmt;
	if (!binfmt || !binfmt->core_dump)
		goto fail;
	if (!(cprm.mm_flags & MMF_DUMPABLE_MASK))
		goto fail;

	cred = prepare_creds();
	if (!cred)
		goto fail;
	/* A set-user-id program's dump is owned by root and goes only to a
	 * pipe or an absolute path. */
	if ((cprm.mm_flags & MMF_DUMPABLE_MASK) == SUID_DUMP_ROOT) {
		cred->fsuid = GLOBAL_ROOT_UID;
		need_suid_safe = true;
	}

	retval = coredump_wait(siginfo->si_signo, &core_state);
	if (retval < 0)
		goto fail_creds;

	old_cred = override_creds(cred);

	ispipe = coredump_expand_name(&cn, &cprm, &argv_offs, &argc);

	if (ispipe) {
		struct subprocess_info *sub_info;

		if (ispipe < 0) {
			printk(KERN_WARNING "format_corename failed\n");
			printk(KERN_WARNING "Aborting core\n");
			goto fail_unlock;
		}
		if (cprm.limit == 1) {
			/* Helpers run with this limit: a crashing helper would
			 * otherwise start another of itself, endlessly. */
			printk(KERN_WARNING "Process %d(%s) has RLIMIT_CORE set to 1\n",
			       coredump_tgid_vnr(), current->comm);
			printk(KERN_WARNING "Aborting core\n");
			goto fail_unlock;
		}
		cprm.limit = RLIM_INFINITY;

		int dump_count = core_dump_count.inc_return();

		if (core_pipe_limit && core_pipe_limit < dump_count) {
			printk(KERN_WARNING "Pid %d(%s) over core_pipe_limit\n",
			       coredump_tgid_vnr(), current->comm);
			printk(KERN_WARNING "Skipping core dump\n");
			goto fail_dropcount;
		}

		helper_argv = (char **)kmalloc_array((size_t)argc + 1, sizeof(char *), GFP_KERNEL);
		if (!helper_argv) {
			printk(KERN_WARNING "%s failed to allocate memory\n", __func__);
			goto fail_dropcount;
		}
		for (int i = 0; i < argc; i++)
			helper_argv[i] = cn.corename + argv_offs[i];
		helper_argv[argc] = nullptr;

		retval = -ENOMEM;
		sub_info = call_usermodehelper_setup(helper_argv[0], helper_argv, nullptr,
						     GFP_KERNEL, umh_pipe_setup, nullptr, &cprm);
		if (sub_info)
			retval = call_usermodehelper_exec(sub_info, UMH_WAIT_EXEC);

		kfree(helper_argv);
		if (retval) {
			printk(KERN_INFO "Core dump to |%s pipe failed\n", cn.corename);
			goto close_fail;
		}
	} else {
		struct inode *inode;
		int open_flags = O_CREAT | O_RDWR | O_NOFOLLOW | O_LARGEFILE | O_EXCL;

		if (cprm.limit < binfmt->min_coredump)
			goto fail_unlock;
		if (need_suid_safe && cn.corename[0] != '/') {
			printk(KERN_WARNING "Pid %d(%s) can only dump core to fully qualified path!\n",
			       coredump_tgid_vnr(), current->comm);
			printk(KERN_WARNING "Skipping core dump\n");
			goto fail_unlock;
		}
		/* An old core of this name goes; in suid-safe mode it stays,
		 * and O_EXCL below refuses to write over it. */
		if (!need_suid_safe) {
			mm_segment_t old_fs = get_fs();

			set_fs(KERNEL_DS);
			(void)do_unlinkat(AT_FDCWD, (const char __user *)cn.corename);
			set_fs(old_fs);
		}
		if (need_suid_safe) {
			/* The boot-time root, which a changed root of the
			 * dumping process cannot redirect. */
			struct path root;

			task_lock(&init_task);
			get_fs_root(init_task.fs, &root);
			task_unlock(&init_task);
			cprm.file = file_open_root(root.dentry, root.mnt, cn.corename, open_flags, 0600);
			path_put(&root);
		} else {
			cprm.file = filp_open(cn.corename, open_flags, 0600);
		}
		if (IS_ERR(cprm.file))
			goto fail_unlock;

		inode = file_inode(cprm.file);
		if (inode->i_nlink > 1)
			goto close_fail;
		if (d_unhashed(cprm.file->f_path.dentry))
			goto close_fail;
		if (!S_ISREG(inode->i_mode))
			goto close_fail;
		if (!uid_eq(inode->i_uid, current_fsuid()))
			goto close_fail;
		if ((inode->i_mode & 0677) != 0600)
			goto close_fail;
		if (!(cprm.file->f_mode & FILE_MODE_CAN_WRITE))
			goto close_fail;
		if (do_truncate(cprm.file->f_path.dentry, 0, 0, cprm.file))
			goto close_fail;
	}

	/* The dump must not go through descriptors another process shares. */
	retval = unshare_files(&displaced);
	if (retval)
		goto close_fail;
	if (displaced)
		put_files_struct(displaced);
	if (!dump_interrupted()) {
		file_start_write(cprm.file);
		core_dumped = binfmt->core_dump(&cprm) != 0;
		file_end_write(cprm.file);
	}
	if (ispipe && core_pipe_limit)
		wait_for_dump_helpers(cprm.file);
close_fail:
	if (cprm.file)
		filp_close(cprm.file, nullptr);
fail_dropcount:
	if (ispipe)
		core_dump_count.dec();
fail_unlock:
	kfree(argv_offs);
	kfree(cn.corename);
	coredump_finish(mm, core_dumped);
	revert_creds(old_cred);
fail_creds:
	put_cred(cred);
fail:
	return;
}

/* ---------------------------------------------------- writer services */

int dump_emit(struct coredump_params *cprm, const void *addr, int nr)
{
	struct file *file = cprm->file;
	loff_t pos = file->f_pos;
	ssize_t n;

	if ((unsigned long)cprm->written + (unsigned long)nr > cprm->limit)
		return 0;
	while (nr) {
		if (dump_interrupted())
			return 0;
		n = __kernel_write(file, (const char *)addr, (size_t)nr, &pos);
		if (n <= 0)
			return 0;
		file->f_pos = pos;
		cprm->written += n;
		cprm->pos += n;
		nr -= (int)n;
		addr = (const char *)addr + n;
	}
	return 1;
}

int dump_skip(struct coredump_params *cprm, size_t nr)
{
	static const char zeroes[PAGE_SIZE] = {};
	struct file *file = cprm->file;

	if (file->f_op->llseek && file->f_op->llseek != no_llseek) {
		if (dump_interrupted() || file->f_op->llseek(file, (loff_t)nr, SEEK_CUR) < 0)
			return 0;
		cprm->pos += (loff_t)nr;
		return 1;
	}
	while (nr > PAGE_SIZE) {
		if (!dump_emit(cprm, zeroes, PAGE_SIZE))
			return 0;
		nr -= PAGE_SIZE;
	}
	return dump_emit(cprm, zeroes, (int)nr);
}

int dump_align(struct coredump_params *cprm, int align)
{
	unsigned long mod = (unsigned long)cprm->pos & (unsigned long)(align - 1);

	if (align & (align - 1))
		return 0;
	return mod ? dump_skip(cprm, (size_t)align - mod) : 1;
}

KOVRA_END_DECLS
