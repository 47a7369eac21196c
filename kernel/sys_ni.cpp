/* The call every unused system-call slot leads to. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/syscalls.h>

KOVRA_BEGIN_DECLS

long sys_ni_syscall(void)
{
	return -ENOSYS;
}

KOVRA_END_DECLS
