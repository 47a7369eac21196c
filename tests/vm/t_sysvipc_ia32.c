/* System V IPC from a freestanding i386 program through the multiplexed
 * ipc call: unknown calls, messages with and without the kludge record,
 * the old and 64 layouts of IPC_STAT and IPC_SET (owners above 65535 show
 * as the overflow id in the old one), segments attached through the
 * stored address, the shmmax cap of IPC_INFO, and semaphores.  Each
 * failed check prints a line; the exit status is the number of failures. */
#define IA32_PROG "t_sysvipc_ia32"
#include "ia32.h"

#define NR_ipc 117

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

#define IPC_PRIVATE 0
#define IPC_NOWAIT 04000
#define IPC_RMID 0
#define IPC_SET 1
#define IPC_STAT 2
#define IPC_INFO 3
#define IPC_64 0x100
#define GETVAL 12
#define SETVAL 16

#define ENOSYS 38
#define EINVAL 22
#define EAGAIN 11

typedef unsigned short u16;

struct perm64 {
	s32 key;
	u32 uid, gid, cuid, cgid;
	u16 mode, pad1, seq, pad2;
	u32 unused[2];
};

struct perm_old {
	s32 key;
	u16 uid, gid, cuid, cgid, mode, seq;
};

struct msqid64 {
	struct perm64 perm;
	u32 stime, u1, rtime, u2, ctime, u3;
	u32 cbytes, qnum, qbytes;
	s32 lspid, lrpid;
	u32 u4, u5;
};

struct msqid_old {
	struct perm_old perm;
	u32 first, last;
	s32 stime, rtime, ctime;
	u32 lcbytes, lqbytes;
	u16 cbytes, qnum, qbytes, lspid, lrpid, pad;
};

struct shminfo64 {
	u32 shmmax, shmmin, shmmni, shmseg, shmall, u[4];
};

struct msg32 {
	s32 mtype;
	char text[32];
};

struct sembuf {
	u16 num;
	short op;
	short flg;
};

static long ipc(long call, long first, long second, long third, void *ptr, long fifth)
{
	return sys6(NR_ipc, call, first, second, third, (long)ptr, fifth);
}

static int same(const char *a, const char *b, int n)
{
	for (int i = 0; i < n; i++)
		if (a[i] != b[i])
			return 0;
	return 1;
}

static void messages(void)
{
	struct msg32 m = { 5, "hello" }, r;
	long q = ipc(MSGGET, IPC_PRIVATE, 0600, 0, 0, 0), n;

	check(q >= 0, "msgget", q);
	check(ipc(MSGSND, q, 6, 0, &m, 0) == 0, "msgsnd", 0);
	m.mtype = 7;
	check(ipc(MSGSND, q, 6, 0, &m, 0) == 0, "msgsnd 2", 0);

	/* Version 0: buffer and type from the kludge record. */
	struct { u32 msgp; s32 msgtyp; } kludge = { (u32)&r, 7 };
	r.mtype = 0;
	n = ipc(MSGRCV, q, 32, IPC_NOWAIT, &kludge, 0);
	check(n == 6 && r.mtype == 7 && same(r.text, "hello", 6), "msgrcv version 0 (kludge)", n);
	/* Version 1: ptr and fifth directly. */
	r.mtype = 0;
	n = ipc(MSGRCV | (1 << 16), q, 32, IPC_NOWAIT, &r, 5);
	check(n == 6 && r.mtype == 5, "msgrcv version 1", n);
	check(ipc(MSGSND, q, -1, 0, &m, 0) == -EINVAL, "msgsnd with a negative size: EINVAL", 0);

	/* The owner goes to 70000 through the 64 layout. */
	struct msqid64 ds;
	n = ipc(MSGCTL, q, IPC_STAT | IPC_64, 0, &ds, 0);
	check(n == 0 && ds.perm.mode == 0600 && ds.qbytes == 16384 && ds.qnum == 0,
	      "IPC_STAT, 64 layout", n);
	ds.perm.uid = 70000;
	check(ipc(MSGCTL, q, IPC_SET | IPC_64, 0, &ds, 0) == 0, "IPC_SET, 64 layout", 0);
	ipc(MSGCTL, q, IPC_STAT | IPC_64, 0, &ds, 0);
	check(ds.perm.uid == 70000, "the 64 layout shows uid 70000", ds.perm.uid);

	struct msqid_old old;
	for (unsigned i = 0; i < sizeof(old); i++)
		((char *)&old)[i] = 0x5a;
	n = ipc(MSGCTL, q, IPC_STAT, 0, &old, 0);
	check(n == 0 && old.perm.uid == 65534 && old.perm.cuid == 0 && old.qbytes == 16384 &&
	      old.first == 0x5a5a5a5a,
	      "the old layout shows the overflow uid and leaves msg_first", old.perm.uid);
	check(ipc(MSGCTL, q, IPC_RMID, 0, 0, 0) == 0, "msgctl IPC_RMID", 0);
}

static void segments(void)
{
	long id = ipc(SHMGET, IPC_PRIVATE, 4096, 0600, 0, 0), n;
	u32 addr = 0;

	check(id >= 0, "shmget", id);
	n = ipc(SHMAT, id, 0, (long)&addr, 0, 0);
	check(n == 0 && addr != 0, "shmat stores the address", n);
	if (addr) {
		*(volatile int *)addr = 42;
		check(ipc(SHMDT, 0, 0, 0, (void *)addr, 0) == 0, "shmdt", 0);
	}
	check(ipc(SHMAT | (1 << 16), id, 0, (long)&addr, 0, 0) == -EINVAL, "shmat version 1: EINVAL",
	      0);

	struct shminfo64 info;
	n = ipc(SHMCTL, 0, IPC_INFO | IPC_64, 0, &info, 0);
	check(n >= 0 && info.shmmax == 2147483647 && info.shmmni == 4096,
	      "IPC_INFO caps shmmax at 2147483647", info.shmmax);
	check(ipc(SHMCTL, id, 5, 0, &info, 0) == -EINVAL, "shmctl command 5: EINVAL", 0);
	check(ipc(SHMCTL, id, IPC_RMID, 0, 0, 0) == 0, "shmctl IPC_RMID", 0);
}

static void semaphores(void)
{
	long s = ipc(SEMGET, IPC_PRIVATE, 2, 0600, 0, 0), n;
	u32 arg = 3;
	struct sembuf dec = { 1, -1, 0 };
	s32 zero_ts[2] = { 0, 0 };

	check(s >= 0, "semget", s);
	check(ipc(SEMCTL, s, 0, SETVAL, &arg, 0) == 0, "SETVAL", 0);
	check(ipc(SEMCTL, s, 0, GETVAL, &arg, 0) == 3, "GETVAL", 0);
	check(ipc(SEMCTL, s, 0, GETVAL, 0, 0) == -EINVAL, "semctl without its argument: EINVAL", 0);
	dec.num = 0;
	check(ipc(SEMOP, s, 1, 0, &dec, 0) == 0 && ipc(SEMCTL, s, 0, GETVAL, &arg, 0) == 2, "semop",
	      0);
	dec.num = 1;
	n = ipc(SEMTIMEDOP, s, 1, 0, &dec, (long)zero_ts);
	check(n == -EAGAIN, "semtimedop with a zero time-out: EAGAIN", n);
	check(ipc(SEMCTL, s, 0, IPC_RMID, &arg, 0) == 0, "semctl IPC_RMID", 0);
}

int main(void)
{
	check(ipc(25, 0, 0, 0, 0, 0) == -ENOSYS, "ipc call 25: ENOSYS", 0);
	messages();
	segments();
	semaphores();
	return failures;
}
