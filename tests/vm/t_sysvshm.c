/* System V shared-memory segments in a fresh IPC namespace: sizes and
 * page totals, attach addresses, sharing across fork, removal while
 * attached, one detach for a split mapping, orphans and
 * kernel.shm_rmid_forced, locking, and the info and /proc views. */
#define _GNU_SOURCE
#include "tap.h"
#include "read_text.h"
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

static long nattch(int id)
{
	struct shmid_ds ds;

	return shmctl(id, IPC_STAT, &ds) ? -errno : (long)ds.shm_nattch;
}

static int reap(pid_t pid)
{
	int status;

	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

/* A free, page-aligned address with room for len bytes. */
static char *free_addr(size_t len)
{
	char *p = mmap(NULL, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

	munmap(p, len);
	return p;
}

static void sizes_and_info(void)
{
	struct shm_info si;
	struct shminfo mi;
	int id, r;

	check(shmget(IPC_PRIVATE, 0, 0600) == -1 && errno == EINVAL, "size 0: EINVAL", "errno %d",
	      errno);
	id = shmget(IPC_PRIVATE, 1, 0600);
	r = shmctl(0, SHM_INFO, (struct shmid_ds *)&si);
	check(id >= 0 && r == id % 32768 && si.used_ids == 1 && si.shm_tot == 1,
	      "a 1-byte segment takes one page of the total", "id %d r %d used %d tot %lu", id, r,
	      si.used_ids, (unsigned long)si.shm_tot);
	r = shmctl(0, IPC_INFO, (struct shmid_ds *)&mi);
	check(r == id % 32768 && mi.shmmni == 4096 && mi.shmmin == 1 &&
	      mi.shmmax == 0xFFFFFFFFFEFFFFFFUL,
	      "IPC_INFO gives the limits", "r %d mni %lu max %lx", r, (unsigned long)mi.shmmni,
	      (unsigned long)mi.shmmax);
	int k = shmget(0x99, 8192, IPC_CREAT | 0600);
	check(shmget(0x99, 8193, 0600) == -1 && errno == EINVAL && shmget(0x99, 100, 0600) == k,
	      "an existing segment smaller than asked: EINVAL", "errno %d", errno);
	check(shmctl(id, 5, NULL) == -1 && errno == EINVAL, "shmctl command 5: EINVAL", "errno %d",
	      errno);
	shmctl(k, IPC_RMID, NULL);
	shmctl(id, IPC_RMID, NULL);
	r = shmctl(0, SHM_INFO, (struct shmid_ds *)&si);
	check(r == 0 && si.used_ids == 0 && si.shm_tot == 0, "an empty namespace: SHM_INFO 0",
	      "r %d", r);
}

static void attach(void)
{
	int id = shmget(IPC_PRIVATE, 3 * 4096, 0600);
	char *want = free_addr(3 * 4096), *p;

	p = shmat(id, want + 1, 0);
	check(p == (void *)-1 && errno == EINVAL, "an unaligned address without SHM_RND: EINVAL",
	      "p %p errno %d", (void *)p, errno);
	p = shmat(id, want + 1, SHM_RND);
	check(p == want, "SHM_RND rounds the address down to 4096", "got %p want %p", (void *)p,
	      (void *)want);

	strcpy(p, "shared");
	pid_t pid = fork();

	if (pid == 0) {
		int ok = nattch(id) == 2 && !strcmp(p, "shared");

		strcpy(p + 4096, "child");
		_exit(ok ? 0 : 1);
	}
	int r = reap(pid);
	check(r == 0 && !strcmp(p + 4096, "child") && nattch(id) == 1,
	      "fork shares the attachment both ways", "r %d nattch %ld", r, nattch(id));

	char *q = shmat(id, p, 0);
	check(q == (void *)-1 && errno == EINVAL, "attaching over a mapping without SHM_REMAP: EINVAL",
	      "errno %d", errno);

	/* Split into three mappings; one shmdt detaches all of them. */
	mprotect(p + 4096, 4096, PROT_READ);
	long split = nattch(id);
	r = shmdt(p);
	check(split == 3 && r == 0 && nattch(id) == 0, "one shmdt detaches a segment split by mprotect",
	      "split %ld r %d nattch %ld", split, r, nattch(id));
	check(shmdt(p) == -1 && errno == EINVAL, "shmdt without a segment: EINVAL", "errno %d", errno);

	p = shmat(id, NULL, SHM_RDONLY);
	check(p != (void *)-1 && !strcmp(p, "shared"), "a read-only attachment sees the data", "%s",
	      "");
	shmdt(p);
	shmctl(id, IPC_RMID, NULL);
}

static void removal(void)
{
	int id = shmget(0x4444, 4096, IPC_CREAT | 0640);
	char *p = shmat(id, NULL, 0);
	struct shmid_ds ds;
	int again;

	strcpy(p, "still here");
	shmctl(id, IPC_RMID, NULL);
	int r = shmctl(id, IPC_STAT, &ds);
	again = shmget(0x4444, 4096, IPC_CREAT | IPC_EXCL | 0600);
	check(r == 0 && ds.shm_perm.__key == 0 && (ds.shm_perm.mode & 01000) &&
	      (ds.shm_perm.mode & 0777) == 0640 && again >= 0 && again != id &&
	      !strcmp(p, "still here"),
	      "IPC_RMID while attached: key 0, mode 01000, the key free again, data kept",
	      "r %d key %d mode %o again %d", r, ds.shm_perm.__key, ds.shm_perm.mode, again);
	char buf[4096];

	read_text("/proc/sysvipc/shm", buf, sizeof(buf));
	check(strstr(buf, "       key      shmid perms                  size") &&
	      strstr(buf, "         0 ") && strstr(buf, "  1640                  4096"),
	      "/proc/sysvipc/shm lists the marked segment", "%s", buf);
	shmdt(p);
	check(shmctl(id, IPC_STAT, &ds) == -1 && errno == EINVAL, "... which dies at the last detach",
	      "errno %d", errno);
	shmctl(again, IPC_RMID, NULL);
}

/* A segment whose creator has exited: its id. */
static int orphan_segment(void)
{
	int fd[2], id = -1;
	pid_t pid;

	pipe(fd);
	pid = fork();
	if (pid == 0) {
		int s = shmget(IPC_PRIVATE, 4096, 0600);

		write(fd[1], &s, sizeof(s));
		_exit(0);
	}
	read(fd[0], &id, sizeof(id));
	reap(pid);
	close(fd[0]);
	close(fd[1]);
	return id;
}

static void orphans_and_locking(void)
{
	struct shmid_ds ds;
	int id, r;

	id = orphan_segment();
	r = nattch(id);
	write_text("/proc/sys/kernel/shm_rmid_forced", "1");
	check(r == 0 && shmctl(id, IPC_STAT, &ds) == -1 && errno == EINVAL,
	      "shm_rmid_forced 1 destroys an unattached orphan at once", "before %d errno %d", r,
	      errno);

	id = orphan_segment();
	check(shmctl(id, IPC_STAT, &ds) == -1 && errno == EINVAL,
	      "with shm_rmid_forced 1 a segment dies with its creator", "errno %d", errno);
	write_text("/proc/sys/kernel/shm_rmid_forced", "0");

	id = shmget(IPC_PRIVATE, 8192, 0600);
	r = shmctl(id, SHM_LOCK, NULL);
	shmctl(id, IPC_STAT, &ds);
	int locked = ds.shm_perm.mode & 02000;
	shmctl(id, SHM_UNLOCK, NULL);
	shmctl(id, IPC_STAT, &ds);
	check(r == 0 && locked && !(ds.shm_perm.mode & 02000), "SHM_LOCK and SHM_UNLOCK flip SHM_LOCKED",
	      "r %d mode %o", r, ds.shm_perm.mode);
	shmctl(id, IPC_RMID, NULL);
}

int main(int argc, char **argv)
{
	tap_start(argv[0]);
	if (unshare(CLONE_NEWIPC)) {
		check(0, "unshare(CLONE_NEWIPC)", "errno %d", errno);
		return tap_end();
	}
	sizes_and_info();
	attach();
	removal();
	orphans_and_locking();
	return tap_end();
}
