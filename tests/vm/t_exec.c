/* Program execution as user programs meet it: argument limits, the files
 * that cannot be executed and why, "#!" scripts and their nesting limit,
 * crafted ELF headers, and what an exec changes for the caller's relatives.
 * With a mode word as its first argument the program is a probe that the
 * checks execute (directly or as a script interpreter). */
#define _GNU_SOURCE
#include "tap.h"
#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define SELF "/bin/t_exec"
#define DIR_ "/tmp/t_exec"

extern char **environ;

/* The exit status of a child that executes path with argv, or -errno when
 * the exec itself failed (the child reports errno through a pipe). */
static int run(const char *path, char *const argv[])
{
	int p[2], err = 0, status;
	pid_t pid;

	if (pipe2(p, O_CLOEXEC))
		return -1000;
	pid = fork();
	if (pid == 0) {
		execve(path, argv, environ);
		err = errno;
		(void)!write(p[1], &err, sizeof(err));
		_exit(127);
	}
	close(p[1]);
	if (read(p[0], &err, sizeof(err)) != sizeof(err))
		err = 0;
	close(p[0]);
	if (waitpid(pid, &status, 0) != pid)
		return -1001;
	if (err)
		return -err;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static int put_file(const char *path, const void *data, size_t len, mode_t mode)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);

	if (fd < 0)
		return -1;
	if (write(fd, data, len) != (ssize_t)len) {
		close(fd);
		return -1;
	}
	return close(fd);
}

static int put_text(const char *path, const char *text)
{
	return put_file(path, text, strlen(text), 0755);
}

/* execve's own result, in this process: only failing execs are asked for. */
static int exec_errno(const char *path, char *const argv[])
{
	execve(path, argv, environ);
	return errno;
}

static void *thread_exec(void *arg)
{
	char *argv[] = { SELF, "probe-pid", arg, NULL };

	execve(SELF, argv, environ);
	return NULL;
}

static void check_arguments(void)
{
	size_t max = 32 * 4096;
	char *big = malloc(max + 1);
	char *argv[] = { SELF, "probe-ok", big, NULL };

	memset(big, 'a', max);
	big[max - 1] = '\0';
	int r = run(SELF, argv);
	check(r == 0, "an argument of 131071 characters passes", "result %d", r);
	big[max - 1] = 'a';
	big[max] = '\0';
	r = exec_errno(SELF, argv);
	check(r == E2BIG, "an argument of 131072 characters is E2BIG", "errno %d", r);
	free(big);
}

static void check_refused(void)
{
	char *argv[] = { "x", NULL };
	int fd, r;

	/* A file open for writing cannot be executed. */
	put_text(DIR_ "/busy", "#!" SELF " probe-ok\n");
	fd = open(DIR_ "/busy", O_WRONLY);
	r = exec_errno(DIR_ "/busy", argv);
	check(fd >= 0 && r == ETXTBSY, "a file open for writing is ETXTBSY", "fd %d errno %d", fd, r);
	close(fd);
	r = run(DIR_ "/busy", argv);
	check(r == 0, "the same file runs once closed", "result %d", r);

	r = exec_errno(DIR_, argv);
	check(r == EACCES, "a directory is EACCES", "errno %d", r);

	put_file(DIR_ "/noexec", "#!" SELF " probe-ok\n", 18, 0644);
	r = exec_errno(DIR_ "/noexec", argv);
	check(r == EACCES, "a file without execute permission is EACCES", "errno %d", r);

	put_text(DIR_ "/text", "just some printable text, not a program\n");
	r = exec_errno(DIR_ "/text", argv);
	check(r == ENOEXEC, "a printable file of no known format is ENOEXEC", "errno %d", r);

	r = exec_errno(DIR_ "/missing", argv);
	check(r == ENOENT, "a missing file is ENOENT", "errno %d", r);
}

static void check_scripts(void)
{
	char *argv[] = { DIR_ "/args", "u1", NULL };
	char path[64], text[96];
	int r;

	put_text(DIR_ "/args", "#!" SELF " probe-args\n");
	r = run(DIR_ "/args", argv);
	check(r == 0, "a script's interpreter gets its argument, the script and the arguments",
	      "result %d", r);

	/* s1 is run by the probe, s2 by s1 ... each level one script more. */
	put_text(DIR_ "/s1", "#!" SELF " probe-ok\n");
	for (int i = 2; i <= 6; i++) {
		snprintf(path, sizeof(path), DIR_ "/s%d", i);
		snprintf(text, sizeof(text), "#!" DIR_ "/s%d\n", i - 1);
		put_text(path, text);
	}
	char *a5[] = { DIR_ "/s5", NULL };
	r = run(DIR_ "/s5", a5);
	check(r == 0, "five levels of scripts run", "result %d", r);
	char *a6[] = { DIR_ "/s6", NULL };
	r = exec_errno(DIR_ "/s6", a6);
	check(r == ELOOP, "a sixth level is ELOOP", "errno %d", r);
}

static void elf_header(Elf64_Ehdr *eh, int phnum)
{
	memset(eh, 0, sizeof(*eh));
	memcpy(eh->e_ident, ELFMAG, SELFMAG);
	eh->e_ident[EI_CLASS] = ELFCLASS64;
	eh->e_ident[EI_DATA] = ELFDATA2LSB;
	eh->e_ident[EI_VERSION] = EV_CURRENT;
	eh->e_type = ET_EXEC;
	eh->e_machine = EM_X86_64;
	eh->e_version = EV_CURRENT;
	eh->e_entry = 0x401000;
	eh->e_phoff = sizeof(*eh);
	eh->e_ehsize = sizeof(*eh);
	eh->e_phentsize = sizeof(Elf64_Phdr);
	eh->e_phnum = phnum;
}

static void check_crafted_elf(void)
{
	static unsigned char img[sizeof(Elf64_Ehdr) + 74 * sizeof(Elf64_Phdr) + 8192];
	Elf64_Ehdr *eh = (Elf64_Ehdr *)img;
	Elf64_Phdr *ph = (Elf64_Phdr *)(img + sizeof(*eh));
	char *argv[] = { "x", NULL };
	int r;

	/* 74 headers are 4144 bytes, more than the one page read for them. */
	elf_header(eh, 74);
	put_file(DIR_ "/phdrs", img, sizeof(*eh) + 74 * sizeof(*ph), 0755);
	r = exec_errno(DIR_ "/phdrs", argv);
	check(r == ENOEXEC, "an ELF file with 74 program headers is ENOEXEC", "errno %d", r);

	/* An interpreter name longer than a path can be. */
	memset(img, 0, sizeof(img));
	elf_header(eh, 1);
	size_t at = sizeof(*eh) + sizeof(*ph);
	ph->p_type = PT_INTERP;
	ph->p_offset = at;
	ph->p_filesz = 4097;
	memset(img + at, 'l', 4096);
	img[at] = '/';
	img[at + 4096] = '\0';
	put_file(DIR_ "/interp", img, at + 4097, 0755);
	r = exec_errno(DIR_ "/interp", argv);
	check(r == ENOEXEC, "an ELF interpreter name of 4097 bytes is ENOEXEC", "errno %d", r);
}

static void check_relatives(void)
{
	int p[2], status;
	char c;
	pid_t pid;

	/* The exec closes the pipe's write end: EOF says the child runs its
	 * new program. */
	if (pipe2(p, O_CLOEXEC))
		return;
	pid = fork();
	if (pid == 0) {
		char *argv[] = { SELF, "probe-wait", NULL };

		close(p[0]);
		execve(SELF, argv, environ);
		_exit(127);
	}
	close(p[1]);
	(void)!read(p[0], &c, 1);
	close(p[0]);
	int r = setpgid(pid, pid);
	int e = errno;
	check(r == -1 && e == EACCES, "setpgid on a child after its exec is EACCES", "%d errno %d", r, e);
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);

	/* A thread other than the leader executes: the process keeps its id. */
	pid = fork();
	if (pid == 0) {
		static char idbuf[16];
		pthread_t t;

		snprintf(idbuf, sizeof(idbuf), "%d", getpid());
		pthread_create(&t, NULL, thread_exec, idbuf);
		for (;;)
			pause();
	}
	r = waitpid(pid, &status, 0);
	check(r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "an exec from a second thread keeps the process id", "status %#x", status);
}

static int probe(int argc, char **argv)
{
	if (!strcmp(argv[1], "probe-ok"))
		return 0;
	if (!strcmp(argv[1], "probe-args"))
		return !(argc == 4 && !strcmp(argv[0], SELF) && !strcmp(argv[2], DIR_ "/args") &&
			 !strcmp(argv[3], "u1"));
	if (!strcmp(argv[1], "probe-pid"))
		return !(argc == 3 && atoi(argv[2]) == getpid());
	if (!strcmp(argv[1], "probe-wait"))
		for (;;)
			pause();
	return 99;
}

int main(int argc, char **argv)
{
	if (argc > 1)
		return probe(argc, argv);
	tap_start(argv[0]);
	mkdir("/tmp", 01777);
	mkdir(DIR_, 0755);
	check_arguments();
	check_refused();
	check_scripts();
	check_crafted_elf();
	check_relatives();
	return tap_end();
}
