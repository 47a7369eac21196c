/* The System V IPC system calls, and the steps the 32-bit entry points
 * share with them. */
#ifndef KOVRA_IPC_SYSCALLS_H
#define KOVRA_IPC_SYSCALLS_H

#include <kovra/types.h>

struct msgbuf;
struct msg_msg;
struct msqid64_ds;
struct sembuf;
struct timespec;
struct shmid64_ds;

KOVRA_BEGIN_DECLS
long sys_msgget(s32 key, int msgflg);
long sys_msgsnd(int msqid, struct msgbuf __user *msgp, size_t msgsz, int msgflg);
long sys_msgrcv(int msqid, struct msgbuf __user *msgp, size_t msgsz, long msgtyp, int msgflg);
long sys_msgctl(int msqid, int cmd, struct msqid64_ds __user *buf);
long sys_semget(s32 key, int nsems, int semflg);
long sys_semop(int semid, struct sembuf __user *tsops, unsigned nsops);
long sys_semtimedop(int semid, struct sembuf __user *tsops, unsigned nsops,
		    const struct timespec __user *timeout);
/* arg: a user pointer, or for SETVAL the value in its low 32 bits. */
long sys_semctl(int semid, int semnum, int cmd, unsigned long arg);
long sys_shmget(s32 key, size_t size, int shmflg);
long sys_shmat(int shmid, char __user *shmaddr, int shmflg);
long sys_shmdt(char __user *shmaddr);
long sys_shmctl(int shmid, int cmd, struct shmid64_ds __user *buf);
/* Attaches a segment: 0 with the address in *raddr, or an error. */
long do_shmat(int shmid, char __user *shmaddr, int shmflg, unsigned long *raddr,
	      unsigned long shmlba);
/* The 32-bit entry points. */
long compat_sys_ipc(u32 call, int first, int second, u32 third, u32 ptr, u32 fifth);
long compat_sys_msgsnd(int msqid, void __user *msgp, int msgsz, int msgflg);
long compat_sys_msgrcv(int msqid, void __user *msgp, int msgsz, int msgtyp, int msgflg);
long compat_sys_msgctl(int first, int second, void __user *uptr);
long compat_sys_shmctl(int first, int second, void __user *uptr);
long compat_sys_shmat(int shmid, u32 shmaddr, int shmflg);
long compat_sys_semctl(int semid, int semnum, int cmd, int arg);
long compat_sys_semtimedop(int semid, struct sembuf __user *tsems, unsigned nsops,
			   const void __user *timeout);
long do_msgsnd(int msqid, long mtype, void __user *mtext, size_t msgsz, int msgflg);
/* Receives into buf through msg_handler(buf, message, bufsz), which
 * writes the type and text in its caller's layout and returns the text
 * bytes or an error. */
long do_msgrcv(int msqid, void __user *buf, size_t bufsz, long msgtyp, int msgflg,
	       long (*msg_handler)(void __user *, struct msg_msg *, size_t));
KOVRA_END_DECLS

#endif
