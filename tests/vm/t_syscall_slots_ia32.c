/* Calls that once answered ENOSYS although they were built, reached
 * through their 32-bit numbers: dup3, alarm and the copies between
 * address spaces (which refuse flags before they read any vector; 32-bit
 * vectors cannot be imported yet).  Each failed check prints a line; the
 * exit status is the number of failures. */
#define IA32_PROG "t_syscall_slots_ia32"
#include "ia32.h"

#define NR_close		6
#define NR_getpid		20
#define NR_alarm		27
#define NR_dup3			330
#define NR_process_vm_readv	347
#define NR_process_vm_writev	348
#define O_CLOEXEC		02000000
#define EINVAL			22

struct iovec32 {
	u32 base;
	u32 len;
};

int main(void)
{
	char src[12] = "process_vm", dst[12] = "";
	struct iovec32 local = { (u32)dst, 11 }, remote = { (u32)src, 11 };
	long pid = sys(NR_getpid, 0, 0, 0, 0);
	long r;

	r = sys(NR_dup3, 1, 40, O_CLOEXEC, 0);
	check(r == 40, "dup3", r);
	check(sys(NR_dup3, 40, 40, 0, 0) == -EINVAL, "dup3 onto itself", 0);
	sys(NR_close, 40, 0, 0, 0);

	check(sys(NR_alarm, 100, 0, 0, 0) == 0, "alarm with none pending", 0);
	r = sys(NR_alarm, 0, 0, 0, 0);
	check(r >= 1 && r <= 100, "alarm returns the seconds left", r);

	r = sys6(NR_process_vm_readv, pid, (long)&local, 1, (long)&remote, 1, 1);
	check(r == -EINVAL, "process_vm_readv with flags", r);
	r = sys6(NR_process_vm_writev, pid, (long)&local, 1, (long)&remote, 1, 1);
	check(r == -EINVAL, "process_vm_writev with flags", r);
	return failures;
}
