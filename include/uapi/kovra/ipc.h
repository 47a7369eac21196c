/* System V IPC records and flags as the msg*, sem* and shm* calls pass
 * them: the common permission header in its 64-bit and old forms, and the
 * message-queue records. */
#ifndef UAPI_KOVRA_IPC_H
#define UAPI_KOVRA_IPC_H

#include <stdint.h>

#define IPC_PRIVATE 0

/* Flags of the get calls and of the operations (octal). */
#define IPC_CREAT  00001000
#define IPC_EXCL   00002000
#define IPC_NOWAIT 00004000

/* Commands of every *ctl call; IPC_64 marks the 64-bit records. */
#define IPC_RMID 0
#define IPC_SET  1
#define IPC_STAT 2
#define IPC_INFO 3
#define IPC_64   0x0100

/* msgrcv flags and the msgctl commands of its own. */
#define MSG_NOERROR 010000
#define MSG_EXCEPT  020000
#define MSG_COPY    040000
#define MSG_STAT 11
#define MSG_INFO 12

/* The permission header of the native records. */
struct ipc64_perm {
	int32_t key;
	uint32_t uid;
	uint32_t gid;
	uint32_t cuid;
	uint32_t cgid;
	uint32_t mode;
	unsigned char __pad1[2];
	uint16_t seq;
	uint16_t __pad2;
	unsigned long __unused1;
	unsigned long __unused2;
};

/* The old permission header. */
struct ipc_perm {
	int32_t key;
	uint32_t uid;
	uint32_t gid;
	uint32_t cuid;
	uint32_t cgid;
	uint32_t mode;
	uint16_t seq;
};

/* IPC_STAT, MSG_STAT and IPC_SET of a message queue. */
struct msqid64_ds {
	struct ipc64_perm msg_perm;
	long msg_stime;
	long msg_rtime;
	long msg_ctime;
	unsigned long msg_cbytes;
	unsigned long msg_qnum;
	unsigned long msg_qbytes;
	int32_t msg_lspid;
	int32_t msg_lrpid;
	unsigned long __unused4;
	unsigned long __unused5;
};

/* IPC_INFO and MSG_INFO of message queues. */
struct msginfo {
	int msgpool;
	int msgmap;
	int msgmax;
	int msgmnb;
	int msgmni;
	int msgssz;
	int msgtql;
	unsigned short msgseg;
};

/* Semaphores: operation flags, semctl commands and the value limit. */
#define SEM_UNDO 0x1000
#define GETPID  11
#define GETVAL  12
#define GETALL  13
#define GETNCNT 14
#define GETZCNT 15
#define SETVAL  16
#define SETALL  17
#define SEM_STAT 18
#define SEM_INFO 19
#define SEMVMX 32767

/* One operation of semop. */
struct sembuf {
	unsigned short sem_num;
	short sem_op;
	short sem_flg;
};

/* IPC_STAT, SEM_STAT and IPC_SET of a semaphore set. */
struct semid64_ds {
	struct ipc64_perm sem_perm;
	long sem_otime;
	unsigned long __unused1;
	long sem_ctime;
	unsigned long __unused2;
	unsigned long sem_nsems;
	unsigned long __unused3;
	unsigned long __unused4;
};

/* IPC_INFO and SEM_INFO of semaphores. */
struct seminfo {
	int semmap;
	int semmni;
	int semmns;
	int semmnu;
	int semmsl;
	int semopm;
	int semume;
	int semusz;
	int semvmx;
	int semaem;
};

/* Shared memory: get and attach flags (octal), commands, records. */
#define SHM_HUGETLB   04000
#define SHM_NORESERVE 010000
#define SHM_HUGE_SHIFT 26
#define SHM_RDONLY 010000
#define SHM_RND    020000
#define SHM_REMAP  040000
#define SHM_EXEC   0100000
#define SHM_DEST   01000
#define SHM_LOCKED 02000
#define SHM_LOCK   11
#define SHM_UNLOCK 12
#define SHM_STAT   13
#define SHM_INFO   14
#define SHMLBA 4096

struct shmid64_ds {
	struct ipc64_perm shm_perm;
	size_t shm_segsz;
	long shm_atime;
	long shm_dtime;
	long shm_ctime;
	int32_t shm_cpid;
	int32_t shm_lpid;
	unsigned long shm_nattch;
	unsigned long __unused4;
	unsigned long __unused5;
};

struct shminfo64 {
	unsigned long shmmax;
	unsigned long shmmin;
	unsigned long shmmni;
	unsigned long shmseg;
	unsigned long shmall;
	unsigned long __unused1;
	unsigned long __unused2;
	unsigned long __unused3;
	unsigned long __unused4;
};

struct shm_info {
	int used_ids;
	unsigned long shm_tot;
	unsigned long shm_rss;
	unsigned long shm_swp;
	unsigned long swap_attempts;
	unsigned long swap_successes;
};

#endif
