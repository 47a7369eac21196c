/* prctl(2): per-task and per-process switches that have no call of their
 * own, and the recorded memory layout that checkpoint/restore tools set
 * back (PR_SET_MM). */
#include <kovra/prctl.h>
#include <uapi/kovra/prctl.h>
#include <uapi/kovra/resource.h>
#include <kovra/syscalls.h>
#include <kovra/binfmts.h>
#include <kovra/capability.h>
#include <kovra/cn_proc.h>
#include <kovra/cred.h>
#include <kovra/errno.h>
#include <kovra/fdtable.h>
#include <kovra/file.h>
#include <kovra/fs.h>
#include <kovra/mm.h>
#include <kovra/mm_types.h>
#include <kovra/perf_event.h>
#include <kovra/resource.h>
#include <kovra/rwsem.h>
#include <kovra/sched.h>
#include <kovra/sched_mm.h>
#include <kovra/sched_signal.h>
#include <kovra/seccomp.h>
#include <kovra/security.h>
#include <kovra/signal.h>
#include <kovra/stat.h>
#include <kovra/string.h>
#include <kovra/task_lock.h>
#include <kovra/bitops.h>
#include <kovra/user_namespace.h>
#include <asm/processor.h>
#include <asm/uaccess.h>

static_assert(sizeof(struct prctl_mm_map) == 104);
static_assert(__builtin_offsetof(struct prctl_mm_map, auxv) == 88);
static_assert(__builtin_offsetof(struct prctl_mm_map, auxv_size) == 96);
static_assert(__builtin_offsetof(struct prctl_mm_map, exe_fd) == 100);
static_assert(sizeof(((struct mm_struct *)nullptr)->saved_auxv) == 368);
static_assert(PF_MCE_PROCESS == 0x80 && PF_MCE_EARLY == 0x8000000);

KOVRA_BEGIN_DECLS

/* The eleven layout fields, in record order. */
static void layout_from_mm(struct prctl_mm_map *map, const struct mm_struct *mm)
{
	map->start_code = mm->start_code;
	map->end_code = mm->end_code;
	map->start_data = mm->start_data;
	map->end_data = mm->end_data;
	map->start_brk = mm->start_brk;
	map->brk = mm->brk;
	map->start_stack = mm->start_stack;
	map->arg_start = mm->arg_start;
	map->arg_end = mm->arg_end;
	map->env_start = mm->env_start;
	map->env_end = mm->env_end;
}

static void layout_to_mm(struct mm_struct *mm, const struct prctl_mm_map *map)
{
	mm->start_code = map->start_code;
	mm->end_code = map->end_code;
	mm->start_data = map->start_data;
	mm->end_data = map->end_data;
	mm->start_brk = map->start_brk;
	mm->brk = map->brk;
	mm->start_stack = map->start_stack;
	mm->arg_start = map->arg_start;
	mm->arg_end = map->arg_end;
	mm->env_start = map->env_start;
	mm->env_end = map->env_end;
}

static int validate_prctl_map(const struct prctl_mm_map *map)
{
	const u64 fields[] = { map->start_code, map->end_code, map->start_data, map->end_data,
			       map->start_brk,  map->brk,      map->start_stack, map->arg_start,
			       map->arg_end,    map->env_start, map->env_end };
	unsigned long limit = TASK_SIZE;
	unsigned long data_limit;

	for (u64 v : fields)
		if (v < mmap_min_addr || v >= limit)
			return -EINVAL;
	if (map->start_code >= map->end_code || map->start_data >= map->end_data ||
	    map->start_brk > map->brk || map->arg_start > map->arg_end ||
	    map->env_start > map->env_end)
		return -EINVAL;
	if (map->start_brk <= map->end_data || map->brk <= map->end_data)
		return -EINVAL;
	data_limit = rlimit(RLIMIT_DATA);
	if (data_limit != RLIM_INFINITY &&
	    (map->brk - map->start_brk) + (map->end_data - map->start_data) > data_limit)
		return -EINVAL;
	if (map->auxv_size &&
	    (!map->auxv || map->auxv_size > sizeof(((struct mm_struct *)nullptr)->saved_auxv)))
		return -EINVAL;
	if (map->exe_fd != 0xffffffffu) {
		struct user_namespace *ns = current_user_ns();
		const struct cred *cred = current_cred();

		if (!uid_eq(cred->uid, make_kuid(ns, 0)) || !gid_eq(cred->gid, make_kgid(ns, 0)))
			return -EINVAL;
	}
	return 0;
}

/* Points the address space at another executable, once. */
static int prctl_set_mm_exe_file(struct mm_struct *mm, unsigned int fd)
{
	struct fd exe = fdget(fd);
	struct file *old_exe;
	struct inode *inode;
	int err;

	if (!exe.file)
		return -EBADF;
	inode = file_inode(exe.file);
	err = -EACCES;
	if (!S_ISREG(inode->i_mode) || path_noexec(&exe.file->f_path))
		goto out;
	err = inode_permission(inode, PERM_EXEC);
	if (err)
		goto out;

	/* The old file may not go while a mapping still shows it. */
	old_exe = get_mm_exe_file(mm);
	if (old_exe) {
		struct vm_area_struct *vma;

		down_read(&mm->mmap_sem);
		for (vma = mm->mmap; vma; vma = vma->vm_next) {
			if (vma->vm_file && path_equal(&vma->vm_file->f_path, &old_exe->f_path)) {
				err = -EBUSY;
				break;
			}
		}
		up_read(&mm->mmap_sem);
		fput(old_exe);
		if (err == -EBUSY)
			goto out;
	}

	err = -EPERM;
	if (test_and_set_bit(MMF_EXE_FILE_CHANGED, &mm->flags))
		goto out;
	err = 0;
	get_file(exe.file);
	old_exe = __atomic_exchange_n(&mm->exe_file, exe.file, __ATOMIC_ACQ_REL);
	if (old_exe)
		fput(old_exe);
out:
	fdput(exe);
	return err;
}

/* A user vector of len bytes in a zeroed buffer whose last pair is always
 * the terminating null pair. */
static int copy_auxv_from_user(unsigned long *buf, const void __user *from, unsigned long len)
{
	memset(buf, 0, AT_VECTOR_SIZE * sizeof(unsigned long));
	if (_copy_from_user(buf, from, (unsigned)len))
		return -EFAULT;
	buf[AT_VECTOR_SIZE - 2] = 0;
	buf[AT_VECTOR_SIZE - 1] = 0;
	return 0;
}

static int prctl_set_auxv(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	unsigned long user_auxv[AT_VECTOR_SIZE];
	int err;

	if (len > sizeof(user_auxv))
		return -EINVAL;
	err = copy_auxv_from_user(user_auxv, (const void __user *)addr, len);
	if (err)
		return err;
	task_lock(current);
	memcpy(mm->saved_auxv, user_auxv, len);
	task_unlock(current);
	return 0;
}

static int prctl_set_mm_map(int opt, unsigned long addr, unsigned long data_size)
{
	struct mm_struct *mm = current->mm;
	unsigned long user_auxv[AT_VECTOR_SIZE];
	struct prctl_mm_map map;
	int err;

	if (opt == PR_SET_MM_MAP_SIZE)
		return put_user((u32)sizeof(map), (u32 __user *)addr) ? -EFAULT : 0;
	if (data_size != sizeof(map))
		return -EINVAL;
	if (_copy_from_user(&map, (const void __user *)addr, sizeof(map)))
		return -EFAULT;
	err = validate_prctl_map(&map);
	if (err)
		return err;
	if (map.auxv_size) {
		err = copy_auxv_from_user(user_auxv, (const void __user *)map.auxv, map.auxv_size);
		if (err)
			return err;
	}
	/* The last step that can fail: once the link changed the layout is
	 * always stored. */
	if (map.exe_fd != 0xffffffffu) {
		err = prctl_set_mm_exe_file(mm, map.exe_fd);
		if (err)
			return err;
	}
	down_write(&mm->mmap_sem);
	layout_to_mm(mm, &map);
	if (map.auxv_size)
		memcpy(mm->saved_auxv, user_auxv, sizeof(user_auxv));
	up_write(&mm->mmap_sem);
	return 0;
}

static int prctl_set_mm(int opt, unsigned long addr, unsigned long arg4, unsigned long arg5)
{
	struct mm_struct *mm = current->mm;
	struct prctl_mm_map map = {};
	struct vm_area_struct *vma;
	int err;

	if (arg5 || (arg4 && opt != PR_SET_MM_AUXV && opt != PR_SET_MM_MAP &&
		     opt != PR_SET_MM_MAP_SIZE))
		return -EINVAL;
	if (opt == PR_SET_MM_MAP || opt == PR_SET_MM_MAP_SIZE)
		return prctl_set_mm_map(opt, addr, arg4);
	if (!capable(CAP_SYS_RESOURCE))
		return -EPERM;
	if (opt == PR_SET_MM_EXE_FILE)
		return prctl_set_mm_exe_file(mm, (unsigned int)addr);
	if (opt == PR_SET_MM_AUXV)
		return prctl_set_auxv(mm, addr, arg4);
	if (addr >= TASK_SIZE || addr < mmap_min_addr)
		return -EINVAL;

	err = -EINVAL;
	down_write(&mm->mmap_sem);
	vma = find_vma(mm, addr);
	layout_from_mm(&map, mm);
	map.exe_fd = 0xffffffffu;
	switch (opt) {
	case PR_SET_MM_START_CODE: map.start_code = addr; break;
	case PR_SET_MM_END_CODE: map.end_code = addr; break;
	case PR_SET_MM_START_DATA: map.start_data = addr; break;
	case PR_SET_MM_END_DATA: map.end_data = addr; break;
	case PR_SET_MM_START_STACK: map.start_stack = addr; break;
	case PR_SET_MM_START_BRK: map.start_brk = addr; break;
	case PR_SET_MM_BRK: map.brk = addr; break;
	case PR_SET_MM_ARG_START: map.arg_start = addr; break;
	case PR_SET_MM_ARG_END: map.arg_end = addr; break;
	case PR_SET_MM_ENV_START: map.env_start = addr; break;
	case PR_SET_MM_ENV_END: map.env_end = addr; break;
	default: goto out;
	}
	err = validate_prctl_map(&map);
	if (err)
		goto out;
	switch (opt) {
	case PR_SET_MM_START_STACK:
	case PR_SET_MM_ARG_START:
	case PR_SET_MM_ARG_END:
	case PR_SET_MM_ENV_START:
	case PR_SET_MM_ENV_END:
		if (!vma) {
			err = -EFAULT;
			goto out;
		}
	}
	layout_to_mm(mm, &map);
	err = 0;
out:
	up_write(&mm->mmap_sem);
	return err;
}

static long prctl_mce_kill(unsigned long how, unsigned long policy, unsigned long arg4,
			   unsigned long arg5)
{
	struct task_struct *me = current;

	if (arg4 | arg5)
		return -EINVAL;
	switch (how) {
	case PR_MCE_KILL_CLEAR:
		if (policy)
			return -EINVAL;
		me->flags &= ~PF_MCE_PROCESS;
		return 0;
	case PR_MCE_KILL_SET:
		if (policy != PR_MCE_KILL_EARLY && policy != PR_MCE_KILL_LATE &&
		    policy != PR_MCE_KILL_DEFAULT)
			return -EINVAL;
		me->flags |= PF_MCE_PROCESS;
		if (policy == PR_MCE_KILL_EARLY)
			me->flags |= PF_MCE_EARLY;
		else if (policy == PR_MCE_KILL_LATE)
			me->flags &= ~PF_MCE_EARLY;
		else
			me->flags &= ~(PF_MCE_EARLY | PF_MCE_PROCESS);
		return 0;
	}
	return -EINVAL;
}

static long prctl_set_thp_disable(unsigned long flag)
{
	struct mm_struct *mm = current->mm;

	if (down_write_killable(&mm->mmap_sem))
		return -EINTR;
	if (flag)
		mm->def_flags |= VM_NOHUGEPAGE;
	else
		mm->def_flags &= ~VM_NOHUGEPAGE;
	up_write(&mm->mmap_sem);
	return 0;
}

long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4,
	       unsigned long arg5)
{
	struct task_struct *me = current;
	char comm[TASK_COMM_LEN];
	long error;

	error = security_task_prctl(option, arg2, arg3, arg4, arg5);
	if (error != -ENOSYS)
		return error;

	switch (option) {
	case PR_SET_PDEATHSIG:
		if (!valid_signal(arg2))
			return -EINVAL;
		me->pdeath_signal = (int)arg2;
		return 0;
	case PR_GET_PDEATHSIG:
		return put_user((u32)me->pdeath_signal, (u32 __user *)arg2) ? -EFAULT : 0;
	case PR_GET_DUMPABLE:
		return get_dumpable(me->mm);
	case PR_SET_DUMPABLE:
		if (arg2 != SUID_DUMP_DISABLE && arg2 != SUID_DUMP_USER)
			return -EINVAL;
		set_dumpable(me->mm, (int)arg2);
		return 0;
	case PR_GET_TIMING:
		return PR_TIMING_STATISTICAL;
	case PR_SET_TIMING:
		return arg2 == PR_TIMING_STATISTICAL ? 0 : -EINVAL;
	case PR_SET_NAME:
		memset(comm, 0, sizeof(comm));
		if (strncpy_from_user(comm, (const char __user *)arg2, sizeof(comm) - 1) < 0)
			return -EFAULT;
		set_task_comm(me, comm);
		proc_comm_connector(me);
		return 0;
	case PR_GET_NAME:
		get_task_comm(comm, me);
		return _copy_to_user((void __user *)arg2, comm, sizeof(comm)) ? -EFAULT : 0;
	case PR_GET_SECCOMP:
		return prctl_get_seccomp();
	case PR_SET_SECCOMP:
		return prctl_set_seccomp(arg2, (char __user *)arg3);
	case PR_GET_TSC:
		return get_tsc_mode(arg2);
	case PR_SET_TSC:
		return set_tsc_mode((unsigned int)arg2);
	case PR_SET_TIMERSLACK:
		me->timer_slack_ns = arg2 ? arg2 : me->default_timer_slack_ns;
		return 0;
	case PR_GET_TIMERSLACK:
		return (long)me->timer_slack_ns;
	case PR_TASK_PERF_EVENTS_DISABLE:
		return perf_event_task_disable();
	case PR_TASK_PERF_EVENTS_ENABLE:
		return perf_event_task_enable();
	case PR_MCE_KILL:
		return prctl_mce_kill(arg2, arg3, arg4, arg5);
	case PR_MCE_KILL_GET:
		if (arg2 | arg3 | arg4 | arg5)
			return -EINVAL;
		if (!(me->flags & PF_MCE_PROCESS))
			return PR_MCE_KILL_DEFAULT;
		return (me->flags & PF_MCE_EARLY) ? PR_MCE_KILL_EARLY : PR_MCE_KILL_LATE;
	case PR_SET_MM:
		return prctl_set_mm((int)arg2, arg3, arg4, arg5);
	case PR_SET_CHILD_SUBREAPER:
		me->signal->is_child_subreaper = arg2 != 0;
		return 0;
	case PR_GET_CHILD_SUBREAPER:
		return put_user((u32)me->signal->is_child_subreaper, (u32 __user *)arg2) ?
			       -EFAULT : 0;
	case PR_SET_NO_NEW_PRIVS:
		if (arg2 != 1 || arg3 || arg4 || arg5)
			return -EINVAL;
		task_set_no_new_privs(me);
		return 0;
	case PR_GET_NO_NEW_PRIVS:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return task_no_new_privs(me) ? 1 : 0;
	case PR_GET_TID_ADDRESS:
		return put_user((u64)(unsigned long)me->clear_child_tid, (u64 __user *)arg2)
			       ? -EFAULT : 0;
	case PR_SET_THP_DISABLE:
		if (arg3 || arg4 || arg5)
			return -EINVAL;
		return prctl_set_thp_disable(arg2);
	case PR_GET_THP_DISABLE:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return (me->mm->def_flags & VM_NOHUGEPAGE) ? 1 : 0;
	case PR_MPX_ENABLE_MANAGEMENT:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return mpx_enable_management();
	case PR_MPX_DISABLE_MANAGEMENT:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return mpx_disable_management();
	}
	return -EINVAL;
}

KOVRA_END_DECLS
