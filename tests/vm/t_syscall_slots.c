/* Calls that once answered ENOSYS although they were built, reached
 * through their 64-bit numbers: dup3 and the copies between address
 * spaces (here the program's own). */
#define _GNU_SOURCE
#include "tap.h"
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

static long call(long nr, long a, long b, long c, long d, long e, long f)
{
	long r = syscall(nr, a, b, c, d, e, f);

	return r < 0 ? -errno : r;
}

int main(int argc, char **argv)
{
	char src[] = "process_vm", dst[16] = "";
	struct iovec local = { dst, sizeof(src) }, remote = { src, sizeof(src) };
	long r;

	tap_start(argv[0]);
	r = call(SYS_dup3, 1, 40, O_CLOEXEC, 0, 0, 0);
	check(r == 40 && fcntl(40, F_GETFD) == FD_CLOEXEC, "dup3", "returned %ld", r);
	r = call(SYS_dup3, 40, 40, 0, 0, 0, 0);
	check(r == -EINVAL, "dup3_same_fd", "returned %ld", r);

	r = call(SYS_process_vm_readv, getpid(), (long)&local, 1, (long)&remote, 1, 0);
	check(r == sizeof(src) && !strcmp(dst, src), "process_vm_readv", "returned %ld: '%s'", r,
	      dst);
	strcpy(dst, "written");
	local.iov_len = 8;
	r = call(SYS_process_vm_writev, getpid(), (long)&local, 1, (long)&remote, 1, 0);
	check(r == 8 && !strcmp(src, "written"), "process_vm_writev", "returned %ld: '%s'", r, src);
	return tap_end();
}
