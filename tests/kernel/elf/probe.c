/* A user program the ELF loader's self-tests run: it writes what it found
 * on its initial stack to the file named by its first argument, one
 * "key=value" line each, and exits with 7. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
	char **envp = argv + argc + 1;
	unsigned long *auxv;
	char **e;
	int fd, i;

	if (argc < 2)
		return 1;
	fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (fd < 0)
		return 2;
	dprintf(fd, "pid=%d\n", getpid());
	dprintf(fd, "argc=%d\n", argc);
	for (i = 0; i < argc; i++)
		dprintf(fd, "argv%d=%s\n", i, argv[i]);
	/* argc sits right below argv, at the 16-byte aligned stack pointer. */
	dprintf(fd, "sp_aligned=%d\n", ((uintptr_t)(argv - 1) & 15) == 0);
	dprintf(fd, "env_follows=%d\n", envp == environ);
	for (e = envp; *e; e++)
		dprintf(fd, "env=%s\n", *e);
	auxv = (unsigned long *)(e + 1);
	for (; auxv[0]; auxv += 2) {
		dprintf(fd, "at%lu=%#lx\n", auxv[0], auxv[1]);
		if (auxv[0] == 15 || auxv[0] == 31)	/* platform, file name */
			dprintf(fd, "str%lu=%s\n", auxv[0], (const char *)auxv[1]);
		if (auxv[0] == 25) {			/* the random bytes */
			const unsigned char *r = (const unsigned char *)auxv[1];

			dprintf(fd, "random=");
			for (i = 0; i < 16; i++)
				dprintf(fd, "%02x", r[i]);
			dprintf(fd, "\n");
		}
	}
	dprintf(fd, "main=%#lx\n", (unsigned long)(uintptr_t)&main);
	dprintf(fd, "end=1\n");
	close(fd);
	return 7;
}
