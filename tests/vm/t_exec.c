/* Program execution as user programs meet it: argument limits, the files
 * that cannot be executed and why, "#!" scripts and their nesting limit,
 * crafted ELF headers, and what an exec changes for the caller's relatives.
 * With a mode word as its first argument the program is a probe that the
 * checks execute (directly or as a script interpreter). */
#define _GNU_SOURCE
#include "tap.h"
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define SELF "/bin/t_exec"
#define DIR_ "/tmp/t_exec"

extern char **environ;

/* The exit status of a child that executes path with argv, or -errno when
 * the exec itself failed (the child exits with 200 + errno then). */
static int run(const char *path, char *const argv[])
{
	int status;
	pid_t pid = fork();

	if (pid == 0) {
		execve(path, argv, environ);
		_exit(200 + (errno < 55 ? errno : 55));
	}
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1000;
	if (!WIFEXITED(status))
		return 128 + WTERMSIG(status);
	return WEXITSTATUS(status) >= 200 ? -(WEXITSTATUS(status) - 200) : WEXITSTATUS(status);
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

/* The errno of an exec expected to fail, or 1000 + the exit status of a
 * program that ran after all: run in a child, so that a wrong success
 * cannot replace this program. */
static int exec_errno(const char *path, char *const argv[])
{
	int r = run(path, argv);

	return r < 0 ? -r : 1000 + r;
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
	int status, r, e = 0, tries;
	pid_t pid;

	/* Until the child has executed its new program it may be moved to
	 * another group; from then on it may not. */
	unlink(DIR_ "/stop");
	pid = fork();
	if (pid == 0) {
		char *argv[] = { SELF, "probe-wait", NULL };

		execve(SELF, argv, environ);
		_exit(127);
	}
	for (tries = 0; tries < 1000000; tries++) {
		r = setpgid(pid, pid);
		e = errno;
		if (r != 0)
			break;
		sched_yield();
	}
	check(r == -1 && e == EACCES, "setpgid on a child after its exec is EACCES", "%d errno %d", r, e);
	put_text(DIR_ "/stop", "");
	waitpid(pid, &status, 0);

}

/* This program's header asks for a stack that is not executable. */
static void check_own_stack(void)
{
	char line[256], perms[8] = "";
	FILE *f = fopen("/proc/self/maps", "r");

	while (f && fgets(line, sizeof(line), f))
		if (strstr(line, "[stack]"))
			sscanf(line, "%*s %7s", perms);
	if (f)
		fclose(f);
	check(!strcmp(perms, "rw-p"), "a stack marked not executable is rw-p", "'%s'", perms);
}

static int probe(int argc, char **argv)
{
	if (!strcmp(argv[1], "probe-ok"))
		return 0;
	if (!strcmp(argv[1], "probe-args"))
		return !(argc == 4 && !strcmp(argv[0], SELF) && !strcmp(argv[2], DIR_ "/args") &&
			 !strcmp(argv[3], "u1"));
	if (!strcmp(argv[1], "probe-wait")) {
		while (access(DIR_ "/stop", F_OK))
			sched_yield();
		return 0;
	}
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
	check_own_stack();
	return tap_end();
}
