/* A 32-bit program that crashes, run by t_coredump (not a test of its
 * own): it writes the address of the instruction that faults to its
 * standard output (a pipe), then stores to address 0x10. */
#define IA32_PROG "crash_ia32"
#include "ia32.h"

#define NR_write	4

extern char crash_ip[];

int main(void)
{
	u32 ip = (u32)crash_ip;

	check(sys(NR_write, 1, (long)&ip, sizeof(ip), 0) == sizeof(ip), "write the address", 0);
	__asm__ volatile(".globl crash_ip\n"
			 "crash_ip:\n\t"
			 "movl $1, 0x10\n" ::: "memory");
	return 1;
}
