/* Process accounting as a program sees it: who may switch it on and on
 * what, the 64-byte version-3 record an ended child appends, the record
 * of the caller when accounting goes off, and an unmount that ends it. */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <stdint.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

struct rec_v3 {
	uint8_t ac_flag;
	uint8_t ac_version;
	uint16_t ac_tty;
	uint32_t ac_exitcode;
	uint32_t ac_uid;
	uint32_t ac_gid;
	uint32_t ac_pid;
	uint32_t ac_ppid;
	uint32_t ac_btime;
	uint32_t ac_etime;
	uint16_t ac_utime, ac_stime, ac_mem, ac_io, ac_rw, ac_minflt, ac_majflt, ac_swaps;
	char ac_comm[16];
};
_Static_assert(sizeof(struct rec_v3) == 64, "record size");

#define FILE_NAME "/acct.t"

static long do_acct(const char *name)
{
	return syscall(SYS_acct, name);
}

static off_t file_size(const char *name)
{
	struct stat st;

	return stat(name, &st) == 0 ? st.st_size : -1;
}

static int read_record(const char *name, off_t at, struct rec_v3 *r)
{
	int fd = open(name, O_RDONLY);
	int ok;

	if (fd < 0)
		return 0;
	ok = pread(fd, r, sizeof(*r), at) == (ssize_t)sizeof(*r);
	close(fd);
	return ok;
}

/* The first record at or after offset from whose ac_pid is pid. */
static int find_record(const char *name, off_t from, uint32_t pid, struct rec_v3 *r)
{
	off_t end = file_size(name);

	for (off_t at = from; at + 64 <= end; at += 64) {
		if (read_record(name, at, r) && r->ac_pid == pid)
			return 1;
	}
	return 0;
}

int main(int argc, char **argv)
{
	struct rec_v3 r;
	int fd, status;
	pid_t pid;
	off_t size;

	tap_start(argv[0]);

	/* The failing call first, then its errno: the order in which a
	 * call's arguments are evaluated is unspecified. */
	static const struct {
		const char *name;
		int err;
		const char *what;
	} refused[] = {
		{ "/", EACCES, "a directory is refused" },
		{ "/dev/null", EACCES, "a device is refused" },
		{ "/acct.missing", ENOENT, "the file must exist" },
	};
	for (unsigned int i = 0; i < sizeof(refused) / sizeof(refused[0]); i++) {
		long r = do_acct(refused[i].name);
		int e = errno;

		check(r == -1 && e == refused[i].err, refused[i].what, "result %ld errno %d", r, e);
	}
	check(do_acct(NULL) == 0, "switching off while off", "errno %d", errno);

	pid = fork();
	if (pid == 0) {
		if (setuid(1000) != 0)
			_exit(2);
		errno = 0;
		_exit(do_acct(NULL) == -1 && errno == EPERM ? 0 : 1);
	}
	check(pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
		      WEXITSTATUS(status) == 0,
	      "needs the accounting capability", "status %#x", status);

	fd = open(FILE_NAME, O_CREAT | O_TRUNC | O_WRONLY, 0600);
	check(fd >= 0, "create the file", "errno %d", errno);
	close(fd);
	check(do_acct(FILE_NAME) == 0, "switch on", "errno %d", errno);
	size = file_size(FILE_NAME);

	/* Other processes (kernel threads too) may end meanwhile and add
	 * their records: look records up by process id. */
	pid = fork();
	if (pid == 0) {
		prctl(PR_SET_NAME, "acctkid");
		_exit(7);
	}
	check(pid > 0 && waitpid(pid, &status, 0) == pid, "child ended", "errno %d", errno);
	check(file_size(FILE_NAME) >= size + 64 && (file_size(FILE_NAME) - size) % 64 == 0,
	      "whole 64-byte records", "size %lld -> %lld", (long long)size,
	      (long long)file_size(FILE_NAME));
	memset(&r, 0, sizeof(r));
	check(find_record(FILE_NAME, size, (uint32_t)pid, &r) && r.ac_version == 3 &&
		      strcmp(r.ac_comm, "acctkid") == 0,
	      "version 3 with the command", "version %d comm \"%.16s\"", r.ac_version, r.ac_comm);
	check(r.ac_ppid == (uint32_t)getpid(), "parent's process id", "ppid %u", r.ac_ppid);
	check(r.ac_exitcode == 7 << 8 && r.ac_uid == 0 && r.ac_gid == 0,
	      "exit code and identity", "exitcode %#x uid %u gid %u", r.ac_exitcode, r.ac_uid,
	      r.ac_gid);
	check((r.ac_flag & 0x01) && !(r.ac_flag & (0x04 | 0x08 | 0x10)),
	      "forked without exec, no core, no signal", "flag %#x", r.ac_flag);
	check(r.ac_mem != 0, "memory size", "ac_mem %#x", r.ac_mem);

	pid = fork();
	if (pid == 0) {
		for (;;)
			pause();
	}
	kill(pid, SIGKILL);
	memset(&r, 0, sizeof(r));
	check(pid > 0 && waitpid(pid, &status, 0) == pid &&
		      find_record(FILE_NAME, size, (uint32_t)pid, &r) && (r.ac_flag & 0x10) &&
		      r.ac_exitcode == SIGKILL,
	      "a killed child has AXSIG", "flag %#x exitcode %#x", r.ac_flag, r.ac_exitcode);

	/* Going off writes a last record, for the caller. */
	prctl(PR_SET_NAME, "acctoff");
	memset(&r, 0, sizeof(r));
	check(do_acct(NULL) == 0, "switch off", "errno %d", errno);
	check(find_record(FILE_NAME, size, (uint32_t)getpid(), &r) && strcmp(r.ac_comm, "acctoff") == 0,
	      "switching off writes the caller's record", "comm \"%.16s\"", r.ac_comm);
	size = file_size(FILE_NAME);
	pid = fork();
	if (pid == 0)
		_exit(0);
	waitpid(pid, &status, 0);
	check(file_size(FILE_NAME) == size, "nothing once off", "size %lld -> %lld",
	      (long long)size, (long long)file_size(FILE_NAME));

	/* The file's mount can still be unmounted, which ends accounting. */
	mkdir("/acct.mnt", 0700);
	if (mount("tmpfs", "/acct.mnt", "tmpfs", 0, NULL) == 0) {
		fd = open("/acct.mnt/f", O_CREAT | O_WRONLY, 0600);
		close(fd);
		check(do_acct("/acct.mnt/f") == 0, "switch on inside a tmpfs", "errno %d", errno);
		check(umount("/acct.mnt") == 0, "unmount while accounting", "errno %d", errno);
		pid = fork();
		if (pid == 0)
			_exit(0);
		check(pid > 0 && waitpid(pid, &status, 0) == pid && do_acct(NULL) == 0,
		      "accounting ended with the mount", "errno %d", errno);
	} else {
		skip("switch on inside a tmpfs", "no tmpfs: errno %d", errno);
	}
	unlink(FILE_NAME);
	return tap_failed > 100 ? 100 : tap_failed;
}
