/* A freestanding 32-bit program for the ELF loader's self-tests: it checks
 * its initial stack (argc, argv, envp, the page size and the platform in
 * the auxiliary vector) and exits with 42, or with the number of the first
 * check that failed.  Asked to "chain", it first executes itself through
 * the 32-bit execve with the arguments that pass; asked to "uselib", it
 * loads an old-style library. */
static int streq(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

static void __attribute__((noreturn)) sys_exit(int code)
{
	__asm__ volatile("int $0x80" : : "a"(1), "b"(code));
	for (;;)
		;
}

static void chain(void)
{
	static const char *const argv[] = { "/ia32", "x32check", 0 };
	static const char *const envp[] = { "K=V", 0 };
	int ret;

	__asm__ volatile("int $0x80"
			 : "=a"(ret)
			 : "a"(11), "b"("/ia32"), "c"(argv), "d"(envp)
			 : "memory");
	sys_exit(6);
}

/* uselib("/lib32"), then a byte of the library's file contents plus one
 * of its zeroed memory beyond them as the exit code. */
static void uselib(void)
{
	int ret;

	__asm__ volatile("int $0x80" : "=a"(ret) : "a"(86), "b"("/lib32") : "memory");
	if (ret)
		sys_exit(7);
	sys_exit(*(volatile unsigned char *)0x700020 + *(volatile unsigned char *)0x702000);
}

void __attribute__((noreturn, used)) check(unsigned int *sp)
{
	unsigned int argc = sp[0];
	char **argv = (char **)(sp + 1);
	char **envp = argv + argc + 1;
	unsigned int *auxv;
	unsigned int pagesz = 0;
	const char *platform = "";

	if (argc == 2 && streq(argv[1], "chain"))
		chain();
	if (argc == 2 && streq(argv[1], "uselib"))
		uselib();
	if (argc != 2 || !streq(argv[1], "x32check") || argv[2])
		sys_exit(1);
	if (!envp[0] || !streq(envp[0], "K=V") || envp[1])
		sys_exit(2);
	for (auxv = (unsigned int *)(envp + 2); auxv[0]; auxv += 2) {
		if (auxv[0] == 6)
			pagesz = auxv[1];
		if (auxv[0] == 15)
			platform = (const char *)auxv[1];
	}
	if (pagesz != 4096)
		sys_exit(3);
	if (!streq(platform, "i686"))
		sys_exit(4);
	if ((unsigned int)sp & 15)
		sys_exit(5);
	sys_exit(42);
}

__asm__(".globl _start\n"
	"_start:\n"
	"\tmovl %esp, %eax\n"
	"\tandl $-16, %esp\n"
	"\tsubl $12, %esp\n"
	"\tpushl %eax\n"
	"\tcall check\n");
