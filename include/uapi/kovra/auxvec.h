/* Types of the auxiliary vector a new program finds above its environment
 * pointers: (type, value) pairs ending with AT_NULL. */
#ifndef UAPI_KOVRA_AUXVEC_H
#define UAPI_KOVRA_AUXVEC_H

#define AT_NULL		0
#define AT_IGNORE	1
#define AT_EXECFD	2	/* descriptor of the program, for an interpreter */
#define AT_PHDR		3	/* the program's headers in memory */
#define AT_PHENT	4	/* size of one program header */
#define AT_PHNUM	5	/* number of program headers */
#define AT_PAGESZ	6
#define AT_BASE		7	/* load address of the interpreter */
#define AT_FLAGS	8
#define AT_ENTRY	9	/* the program's entry point */
#define AT_NOTELF	10
#define AT_UID		11
#define AT_EUID		12
#define AT_GID		13
#define AT_EGID		14
#define AT_PLATFORM	15	/* address of the platform string */
#define AT_HWCAP	16	/* processor feature word */
#define AT_CLKTCK	17	/* the clock-tick rate of times() */
#define AT_SECURE	23	/* privileges changed: the loader is careful */
#define AT_BASE_PLATFORM 24
#define AT_RANDOM	25	/* address of 16 random bytes */
#define AT_HWCAP2	26
#define AT_EXECFN	31	/* address of the file name */
#define AT_SYSINFO	32	/* 32-bit programs: the vDSO's system-call entry */
#define AT_SYSINFO_EHDR	33	/* the vDSO's ELF header */

#endif
