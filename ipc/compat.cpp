/* The System V IPC calls of 32-bit programs: the multiplexed ipc call and
 * the separate calls.  The *ctl records are translated by running the
 * native call on a native record in scratch space below the caller's
 * stack; IPC_64 in the command picks the 64 layouts, its absence the old
 * ones. */
#include "util.h"
#include <kovra/compat.h>
#include <kovra/compat_time.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/ipc_syscalls.h>
#include <kovra/kernel.h>
#include <kovra/msg.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <kovra/uid16.h>
#include <asm/compat.h>
#include <asm/uaccess.h>
#include <uapi/kovra/ipc.h>

KOVRA_BEGIN_DECLS

struct compat_ipc64_perm {
	s32 key;
	u32 uid;
	u32 gid;
	u32 cuid;
	u32 cgid;
	u16 mode;
	u16 __pad1;
	u16 seq;
	u16 __pad2;
	u32 unused1;
	u32 unused2;
};

struct compat_ipc_perm {
	s32 key;
	u16 uid;
	u16 gid;
	u16 cuid;
	u16 cgid;
	u16 mode;
	u16 seq;
};

struct compat_msqid64_ds {
	struct compat_ipc64_perm msg_perm;
	u32 msg_stime;
	u32 __unused1;
	u32 msg_rtime;
	u32 __unused2;
	u32 msg_ctime;
	u32 __unused3;
	u32 msg_cbytes;
	u32 msg_qnum;
	u32 msg_qbytes;
	s32 msg_lspid;
	s32 msg_lrpid;
	u32 __unused4;
	u32 __unused5;
};

struct compat_msqid_ds {
	struct compat_ipc_perm msg_perm;
	u32 msg_first;
	u32 msg_last;
	s32 msg_stime;
	s32 msg_rtime;
	s32 msg_ctime;
	u32 msg_lcbytes;
	u32 msg_lqbytes;
	u16 msg_cbytes;
	u16 msg_qnum;
	u16 msg_qbytes;
	u16 msg_lspid;
	u16 msg_lrpid;
	u16 __pad;
};

struct compat_shmid64_ds {
	struct compat_ipc64_perm shm_perm;
	u32 shm_segsz;
	u32 shm_atime;
	u32 __unused1;
	u32 shm_dtime;
	u32 __unused2;
	u32 shm_ctime;
	u32 __unused3;
	s32 shm_cpid;
	s32 shm_lpid;
	u32 shm_nattch;
	u32 __unused4;
	u32 __unused5;
};

struct compat_shmid_ds {
	struct compat_ipc_perm shm_perm;
	s32 shm_segsz;
	s32 shm_atime;
	s32 shm_dtime;
	s32 shm_ctime;
	u16 shm_cpid;
	u16 shm_lpid;
	u16 shm_nattch;
	u16 shm_unused;
	u32 shm_unused2;
	u32 shm_unused3;
};

struct compat_shminfo64 {
	u32 shmmax;
	u32 shmmin;
	u32 shmmni;
	u32 shmseg;
	u32 shmall;
	u32 __unused1;
	u32 __unused2;
	u32 __unused3;
	u32 __unused4;
};

struct compat_shminfo {
	u32 shmmax;
	u32 shmmin;
	u32 shmmni;
	u32 shmseg;
	u32 shmall;
};

struct compat_shm_info {
	s32 used_ids;
	u32 shm_tot;
	u32 shm_rss;
	u32 shm_swp;
	u32 swap_attempts;
	u32 swap_successes;
};

struct compat_semid64_ds {
	struct compat_ipc64_perm sem_perm;
	u32 sem_otime;
	u32 __unused1;
	u32 sem_ctime;
	u32 __unused2;
	u32 sem_nsems;
	u32 __unused3;
	u32 __unused4;
};

struct compat_semid_ds {
	struct compat_ipc_perm sem_perm;
	s32 sem_otime;
	s32 sem_ctime;
	u32 sem_base;
	u32 sem_pending;
	u32 sem_pending_last;
	u32 undo;
	u16 sem_nsems;
	u16 __pad;
};

struct compat_ipc_kludge {
	u32 msgp;
	s32 msgtyp;
};

static_assert(sizeof(struct compat_ipc64_perm) == 36 &&
	      offsetof(struct compat_ipc64_perm, mode) == 20 &&
	      offsetof(struct compat_ipc64_perm, seq) == 24);
static_assert(sizeof(struct compat_ipc_perm) == 16 && offsetof(struct compat_ipc_perm, mode) == 12);
static_assert(sizeof(struct compat_msqid64_ds) == 88 &&
	      offsetof(struct compat_msqid64_ds, msg_stime) == 36 &&
	      offsetof(struct compat_msqid64_ds, msg_cbytes) == 60 &&
	      offsetof(struct compat_msqid64_ds, msg_lrpid) == 76);
static_assert(sizeof(struct compat_msqid_ds) == 56 &&
	      offsetof(struct compat_msqid_ds, msg_stime) == 24 &&
	      offsetof(struct compat_msqid_ds, msg_cbytes) == 44 &&
	      offsetof(struct compat_msqid_ds, msg_lrpid) == 52);
static_assert(sizeof(struct compat_shmid64_ds) == 84 &&
	      offsetof(struct compat_shmid64_ds, shm_segsz) == 36 &&
	      offsetof(struct compat_shmid64_ds, shm_atime) == 40 &&
	      offsetof(struct compat_shmid64_ds, shm_cpid) == 64 &&
	      offsetof(struct compat_shmid64_ds, shm_nattch) == 72);
static_assert(sizeof(struct compat_shmid_ds) == 48 &&
	      offsetof(struct compat_shmid_ds, shm_cpid) == 32 &&
	      offsetof(struct compat_shmid_ds, shm_nattch) == 36);
static_assert(sizeof(struct compat_shminfo64) == 36 && sizeof(struct compat_shminfo) == 20);
static_assert(sizeof(struct compat_shm_info) == 24);
static_assert(sizeof(struct compat_semid64_ds) == 64 &&
	      offsetof(struct compat_semid64_ds, sem_otime) == 36 &&
	      offsetof(struct compat_semid64_ds, sem_ctime) == 44 &&
	      offsetof(struct compat_semid64_ds, sem_nsems) == 52);
static_assert(sizeof(struct compat_semid_ds) == 44 &&
	      offsetof(struct compat_semid_ds, sem_otime) == 16 &&
	      offsetof(struct compat_semid_ds, sem_nsems) == 40);
static_assert(sizeof(struct compat_ipc_kludge) == 8);

/* The multiplexed call numbers. */
#define SEMOP 1
#define SEMGET 2
#define SEMCTL 3
#define SEMTIMEDOP 4
#define MSGSND 11
#define MSGRCV 12
#define MSGGET 13
#define MSGCTL 14
#define SHMAT 21
#define SHMDT 22
#define SHMGET 23
#define SHMCTL 24

static void to_compat_ipc64_perm(struct compat_ipc64_perm *to, const struct ipc64_perm *from)
{
	to->key = from->key;
	to->uid = from->uid;
	to->gid = from->gid;
	to->cuid = from->cuid;
	to->cgid = from->cgid;
	to->mode = (u16)from->mode;
	to->seq = from->seq;
}

static void to_compat_ipc_perm(struct compat_ipc_perm *to, const struct ipc64_perm *from)
{
	to->key = from->key;
	to->uid = high2lowuid(from->uid);
	to->gid = high2lowgid(from->gid);
	to->cuid = high2lowuid(from->cuid);
	to->cgid = high2lowgid(from->cgid);
	to->mode = (u16)from->mode;
	to->seq = from->seq;
}

/* Reads the owner and mode of a 32-bit IPC_SET record. */
static int get_compat_perm(struct ipc64_perm *to, const void __user *p, bool version64)
{
	if (version64) {
		struct compat_ipc64_perm c;

		if (copy_from_user(&c, p, sizeof(c)))
			return -EFAULT;
		to->uid = c.uid;
		to->gid = c.gid;
		to->mode = c.mode;
	} else {
		struct compat_ipc_perm c;

		if (copy_from_user(&c, p, sizeof(c)))
			return -EFAULT;
		to->uid = c.uid;
		to->gid = c.gid;
		to->mode = c.mode;
	}
	return 0;
}

/* Runs a native IPC_SET with the record built in kernel memory. */
#define CALL_WITH_SCRATCH(native, call)                                         \
	({                                                                      \
		void __user *scratch_ = compat_alloc_user_space(sizeof(native));  \
		long r_;                                                        \
		if (!scratch_ || copy_to_user(scratch_, &(native), sizeof(native))) \
			r_ = -EFAULT;                                           \
		else                                                            \
			r_ = call(scratch_);                                    \
		r_;                                                             \
	})

/* ------------------------------------------------------------------
 * Message queues
 */

long compat_sys_msgctl(int first, int second, void __user *uptr)
{
	bool version64 = second & IPC_64;
	int cmd = second & ~IPC_64;
	struct msqid64_ds m64;
	void __user *scratch;
	long err;

	switch (cmd) {
	case IPC_INFO:
	case IPC_RMID:
	case MSG_INFO:
		return sys_msgctl(first, cmd, (struct msqid64_ds __user *)uptr);
	case IPC_SET:
		memset(&m64, 0, sizeof(m64));
		if (get_compat_perm(&m64.msg_perm, uptr, version64))
			return -EFAULT;
		if (version64) {
			u32 qbytes;

			if (copy_from_user(&qbytes,
					   (char __user *)uptr +
						   offsetof(struct compat_msqid64_ds, msg_qbytes),
					   sizeof(qbytes)))
				return -EFAULT;
			m64.msg_qbytes = qbytes;
		} else {
			u16 qbytes;

			if (copy_from_user(&qbytes,
					   (char __user *)uptr +
						   offsetof(struct compat_msqid_ds, msg_qbytes),
					   sizeof(qbytes)))
				return -EFAULT;
			m64.msg_qbytes = qbytes;
		}
#define MSG_SET(s) sys_msgctl(first, IPC_SET, (struct msqid64_ds __user *)(s))
		return CALL_WITH_SCRATCH(m64, MSG_SET);
#undef MSG_SET
	case IPC_STAT:
	case MSG_STAT:
		scratch = compat_alloc_user_space(sizeof(m64));
		if (!scratch)
			return -EFAULT;
		err = sys_msgctl(first, cmd, (struct msqid64_ds __user *)scratch);
		if (err < 0)
			return err;
		if (copy_from_user(&m64, scratch, sizeof(m64)))
			return -EFAULT;
		if (version64) {
			struct compat_msqid64_ds c;

			memset(&c, 0, sizeof(c));
			to_compat_ipc64_perm(&c.msg_perm, &m64.msg_perm);
			c.msg_stime = (u32)m64.msg_stime;
			c.msg_rtime = (u32)m64.msg_rtime;
			c.msg_ctime = (u32)m64.msg_ctime;
			c.msg_cbytes = (u32)m64.msg_cbytes;
			c.msg_qnum = (u32)m64.msg_qnum;
			c.msg_qbytes = (u32)m64.msg_qbytes;
			c.msg_lspid = m64.msg_lspid;
			c.msg_lrpid = m64.msg_lrpid;
			if (copy_to_user(uptr, &c, sizeof(c)))
				return -EFAULT;
		} else {
			struct compat_msqid_ds c;

			if (copy_from_user(&c, uptr, sizeof(c)))
				return -EFAULT;
			to_compat_ipc_perm(&c.msg_perm, &m64.msg_perm);
			c.msg_stime = (s32)m64.msg_stime;
			c.msg_rtime = (s32)m64.msg_rtime;
			c.msg_ctime = (s32)m64.msg_ctime;
			c.msg_cbytes = (u16)m64.msg_cbytes;
			c.msg_qnum = (u16)m64.msg_qnum;
			c.msg_qbytes = (u16)m64.msg_qbytes;
			c.msg_lspid = (u16)m64.msg_lspid;
			c.msg_lrpid = (u16)m64.msg_lrpid;
			if (copy_to_user(uptr, &c, sizeof(c)))
				return -EFAULT;
		}
		return err;
	default:
		return -EINVAL;
	}
}

static long compat_do_msg_fill(void __user *dest, struct msg_msg *msg, size_t bufsz)
{
	size_t msgsz = bufsz > msg->m_ts ? msg->m_ts : bufsz;
	s32 mtype = (s32)msg->m_type;

	if (copy_to_user(dest, &mtype, sizeof(mtype)))
		return -EFAULT;
	if (store_msg((char __user *)dest + sizeof(s32), msg, msgsz))
		return -EFAULT;
	return (long)msgsz;
}

long compat_sys_msgsnd(int msqid, void __user *msgp, int msgsz, int msgflg)
{
	s32 mtype;

	if (copy_from_user(&mtype, msgp, sizeof(mtype)))
		return -EFAULT;
	return do_msgsnd(msqid, mtype, (char __user *)msgp + sizeof(s32), (size_t)(long)msgsz,
			 msgflg);
}

long compat_sys_msgrcv(int msqid, void __user *msgp, int msgsz, int msgtyp, int msgflg)
{
	return do_msgrcv(msqid, msgp, (size_t)(long)msgsz, msgtyp, msgflg, compat_do_msg_fill);
}

/* ------------------------------------------------------------------
 * Shared memory
 */

long compat_sys_shmctl(int first, int second, void __user *uptr)
{
	bool version64 = second & IPC_64;
	int cmd = second & ~IPC_64;
	void __user *scratch;
	long err;

	switch (cmd) {
	case IPC_RMID:
	case SHM_LOCK:
	case SHM_UNLOCK:
		return sys_shmctl(first, cmd, (struct shmid64_ds __user *)uptr);
	case IPC_SET: {
		struct shmid64_ds s64;

		memset(&s64, 0, sizeof(s64));
		if (get_compat_perm(&s64.shm_perm, uptr, version64))
			return -EFAULT;
#define SHM_SET(s) sys_shmctl(first, IPC_SET, (struct shmid64_ds __user *)(s))
		return CALL_WITH_SCRATCH(s64, SHM_SET);
#undef SHM_SET
	}
	case IPC_INFO: {
		struct shminfo64 i64;
		struct compat_shminfo64 c;

		scratch = compat_alloc_user_space(sizeof(i64));
		if (!scratch)
			return -EFAULT;
		err = sys_shmctl(first, cmd, (struct shmid64_ds __user *)scratch);
		if (err < 0)
			return err;
		if (copy_from_user(&i64, scratch, sizeof(i64)))
			return -EFAULT;
		memset(&c, 0, sizeof(c));
		c.shmmax = i64.shmmax > 2147483647UL ? 2147483647U : (u32)i64.shmmax;
		c.shmmin = (u32)i64.shmmin;
		c.shmmni = (u32)i64.shmmni;
		c.shmseg = (u32)i64.shmseg;
		c.shmall = (u32)i64.shmall;
		if (copy_to_user(uptr, &c,
				 version64 ? sizeof(c) : sizeof(struct compat_shminfo)))
			return -EFAULT;
		return err;
	}
	case SHM_INFO: {
		struct shm_info i;
		struct compat_shm_info c;

		scratch = compat_alloc_user_space(sizeof(i));
		if (!scratch)
			return -EFAULT;
		err = sys_shmctl(first, cmd, (struct shmid64_ds __user *)scratch);
		if (err < 0)
			return err;
		if (copy_from_user(&i, scratch, sizeof(i)))
			return -EFAULT;
		c.used_ids = i.used_ids;
		c.shm_tot = (u32)i.shm_tot;
		c.shm_rss = (u32)i.shm_rss;
		c.shm_swp = (u32)i.shm_swp;
		c.swap_attempts = (u32)i.swap_attempts;
		c.swap_successes = (u32)i.swap_successes;
		if (copy_to_user(uptr, &c, sizeof(c)))
			return -EFAULT;
		return err;
	}
	case IPC_STAT:
	case SHM_STAT: {
		struct shmid64_ds s64;

		scratch = compat_alloc_user_space(sizeof(s64));
		if (!scratch)
			return -EFAULT;
		err = sys_shmctl(first, cmd, (struct shmid64_ds __user *)scratch);
		if (err < 0)
			return err;
		if (copy_from_user(&s64, scratch, sizeof(s64)))
			return -EFAULT;
		if (version64) {
			struct compat_shmid64_ds c;

			memset(&c, 0, sizeof(c));
			to_compat_ipc64_perm(&c.shm_perm, &s64.shm_perm);
			c.shm_segsz = (u32)s64.shm_segsz;
			c.shm_atime = (u32)s64.shm_atime;
			c.shm_dtime = (u32)s64.shm_dtime;
			c.shm_ctime = (u32)s64.shm_ctime;
			c.shm_cpid = s64.shm_cpid;
			c.shm_lpid = s64.shm_lpid;
			c.shm_nattch = (u32)s64.shm_nattch;
			if (copy_to_user(uptr, &c, sizeof(c)))
				return -EFAULT;
		} else {
			struct compat_shmid_ds c;

			memset(&c, 0, sizeof(c));
			to_compat_ipc_perm(&c.shm_perm, &s64.shm_perm);
			c.shm_segsz = (s32)s64.shm_segsz;
			c.shm_atime = (s32)s64.shm_atime;
			c.shm_dtime = (s32)s64.shm_dtime;
			c.shm_ctime = (s32)s64.shm_ctime;
			c.shm_cpid = (u16)s64.shm_cpid;
			c.shm_lpid = (u16)s64.shm_lpid;
			c.shm_nattch = (u16)s64.shm_nattch;
			if (copy_to_user(uptr, &c, sizeof(c)))
				return -EFAULT;
		}
		return err;
	}
	default:
		return -EINVAL;
	}
}

long compat_sys_shmat(int shmid, u32 shmaddr, int shmflg)
{
	unsigned long ret;
	long err;

	err = do_shmat(shmid, (char __user *)compat_ptr(shmaddr), shmflg, &ret, SHMLBA);
	if (err)
		return err;
	return (long)ret;
}

/* ------------------------------------------------------------------
 * Semaphores
 */

long compat_sys_semctl(int semid, int semnum, int cmd, int arg)
{
	bool version64 = cmd & IPC_64;
	void __user *p = compat_ptr((u32)arg);
	void __user *scratch;
	long err;

	cmd &= ~IPC_64;
	switch (cmd) {
	case IPC_INFO:
	case IPC_RMID:
	case SEM_INFO:
	case GETVAL:
	case GETPID:
	case GETNCNT:
	case GETZCNT:
	case GETALL:
	case SETALL:
		return sys_semctl(semid, semnum, cmd, (unsigned long)p);
	case SETVAL:
		return sys_semctl(semid, semnum, cmd, (unsigned long)(unsigned)arg);
	case IPC_STAT:
	case SEM_STAT: {
		struct semid64_ds s64;

		scratch = compat_alloc_user_space(sizeof(s64));
		if (!scratch)
			return -EFAULT;
		err = sys_semctl(semid, semnum, cmd, (unsigned long)scratch);
		if (err < 0)
			return err;
		if (copy_from_user(&s64, scratch, sizeof(s64)))
			return -EFAULT;
		if (version64) {
			struct compat_semid64_ds c;

			memset(&c, 0, sizeof(c));
			to_compat_ipc64_perm(&c.sem_perm, &s64.sem_perm);
			c.sem_otime = (u32)s64.sem_otime;
			c.sem_ctime = (u32)s64.sem_ctime;
			c.sem_nsems = (u32)s64.sem_nsems;
			if (copy_to_user(p, &c, sizeof(c)))
				return -EFAULT;
		} else {
			struct compat_semid_ds c;

			memset(&c, 0, sizeof(c));
			to_compat_ipc_perm(&c.sem_perm, &s64.sem_perm);
			c.sem_otime = (s32)s64.sem_otime;
			c.sem_ctime = (s32)s64.sem_ctime;
			c.sem_nsems = (u16)s64.sem_nsems;
			if (copy_to_user(p, &c, sizeof(c)))
				return -EFAULT;
		}
		return err;
	}
	case IPC_SET: {
		struct semid64_ds s64;

		memset(&s64, 0, sizeof(s64));
		if (get_compat_perm(&s64.sem_perm, p, version64))
			return -EFAULT;
#define SEM_SET(s) sys_semctl(semid, semnum, IPC_SET, (unsigned long)(s))
		return CALL_WITH_SCRATCH(s64, SEM_SET);
#undef SEM_SET
	}
	default:
		return -EINVAL;
	}
}

long compat_sys_semtimedop(int semid, struct sembuf __user *tsems, unsigned nsops,
			   const void __user *timeout)
{
	struct timespec __user *ts = nullptr;

	if (compat_convert_timespec(&ts, timeout))
		return -EFAULT;
	return sys_semtimedop(semid, tsems, nsops, ts);
}

/* ------------------------------------------------------------------
 * The multiplexed call
 */

long compat_sys_ipc(u32 call, int first, int second, u32 third, u32 ptr, u32 fifth)
{
	int version = (int)(call >> 16);
	void __user *uptr = compat_ptr(ptr);

	switch (call & 0xffff) {
	case SEMOP:
		return sys_semtimedop(first, (struct sembuf __user *)uptr, (unsigned)second, nullptr);
	case SEMTIMEDOP:
		return compat_sys_semtimedop(first, (struct sembuf __user *)uptr, (unsigned)second,
					     compat_ptr(fifth));
	case SEMGET:
		return sys_semget(first, second, (int)third);
	case SEMCTL: {
		u32 pad;

		if (!uptr)
			return -EINVAL;
		if (copy_from_user(&pad, uptr, sizeof(pad)))
			return -EFAULT;
		return compat_sys_semctl(first, second, (int)third, (int)pad);
	}
	case MSGSND: {
		s32 mtype;

		if (first < 0 || second < 0)
			return -EINVAL;
		if (copy_from_user(&mtype, uptr, sizeof(mtype)))
			return -EFAULT;
		return do_msgsnd(first, mtype, (char __user *)uptr + sizeof(s32), (size_t)second,
				 (int)third);
	}
	case MSGRCV: {
		void __user *buf = uptr;
		long msgtyp = (s32)fifth;

		if (first < 0 || second < 0)
			return -EINVAL;
		if (!version) {
			struct compat_ipc_kludge ipck;

			if (!uptr)
				return -EINVAL;
			if (copy_from_user(&ipck, uptr, sizeof(ipck)))
				return -EFAULT;
			buf = compat_ptr(ipck.msgp);
			msgtyp = ipck.msgtyp;
		}
		return do_msgrcv(first, buf, (size_t)second, msgtyp, (int)third,
				 compat_do_msg_fill);
	}
	case MSGGET:
		return sys_msgget(first, second);
	case MSGCTL:
		return compat_sys_msgctl(first, second, uptr);
	case SHMAT: {
		unsigned long raddr;
		long err;

		if (version == 1)
			return -EINVAL;
		err = do_shmat(first, (char __user *)uptr, second, &raddr, SHMLBA);
		if (err < 0)
			return err;
		return put_user((u32)raddr, (u32 __user *)compat_ptr(third));
	}
	case SHMDT:
		return sys_shmdt((char __user *)uptr);
	case SHMGET:
		return sys_shmget(first, (unsigned)second, (int)third);
	case SHMCTL:
		return compat_sys_shmctl(first, second, uptr);
	}
	return -ENOSYS;
}

KOVRA_END_DECLS
