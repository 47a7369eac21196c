/* Core dumps: a five-thread crash written to a file named by
 * kernel.core_pattern (one register note per thread, the crasher's first),
 * a 32-bit program's core (the 32-bit file class and records), the
 * core-size limit, kernel.core_uses_pid, and a dump fed to a helper
 * program through a pipe, whose arguments no process name can multiply. */
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tap.h"
#include "read_text.h"
#include "wait_for.h"

#define PATTERN "/proc/sys/kernel/core_pattern"
#define USES_PID "/proc/sys/kernel/core_uses_pid"

#ifndef NT_SIGINFO
#define NT_SIGINFO 0x53494749
#endif
#ifndef NT_FILE
#define NT_FILE 0x46494c45
#endif

static int tid_pipe[2];

static int write_setting(const char *path, const char *value)
{
	int fd = open(path, O_WRONLY | O_TRUNC);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = write(fd, value, strlen(value));
	close(fd);
	return n == (ssize_t)strlen(value) ? 0 : -EIO;
}

static void *sleeper(void *arg)
{
	for (;;)
		pause();
	return arg;
}

static void *crasher(void *arg)
{
	int tid = (int)syscall(SYS_gettid);

	write(tid_pipe[1], &tid, sizeof(tid));
	*(volatile int *)0 = 1;
	return arg;
}

/* A child that crashes with SIGSEGV under the core limit given, from
 * its last thread when threads > 1. */
static pid_t crash_child(int threads, rlim_t limit, const char *comm)
{
	pid_t pid = fork();

	if (pid == 0) {
		struct rlimit rl = { limit, limit };
		pthread_t t;

		setrlimit(RLIMIT_CORE, &rl);
		if (comm)
			prctl(PR_SET_NAME, comm);
		if (threads <= 1)
			crasher(NULL);
		for (int i = 1; i < threads - 1; i++)
			pthread_create(&t, NULL, sleeper, NULL);
		pthread_create(&t, NULL, crasher, NULL);
		sleeper(NULL);
	}
	return pid;
}

static int file_size(const char *path)
{
	struct stat st;

	return stat(path, &st) ? -1 : (int)st.st_size;
}

struct core_notes {
	int prstatus, prpsinfo, siginfo, auxv, file;
	int first_type, first_pid, siginfo_signo, loads;
};

/* Calls fn for each note of a note segment read whole (the note header
 * is the same three 32-bit words in both classes). */
static void for_each_note(const char *notes, size_t size,
			  void (*fn)(void *arg, const Elf64_Nhdr *nh, const char *desc), void *arg)
{
	for (size_t off = 0; off + sizeof(Elf64_Nhdr) <= size;) {
		const Elf64_Nhdr *nh = (const Elf64_Nhdr *)(notes + off);
		const char *desc = notes + off + sizeof(*nh) + ((nh->n_namesz + 3) & ~3u);

		fn(arg, nh, desc);
		off += sizeof(*nh) + ((nh->n_namesz + 3) & ~3u) + ((nh->n_descsz + 3) & ~3u);
	}
}

/* A segment's bytes, or NULL. */
static char *read_segment(int fd, off_t offset, size_t size)
{
	char *buf = malloc(size ? size : 1);

	if (buf && pread(fd, buf, size, offset) != (ssize_t)size) {
		free(buf);
		buf = NULL;
	}
	return buf;
}

static void count_note(void *arg, const Elf64_Nhdr *nh, const char *desc)
{
	struct core_notes *cn = arg;

	if (cn->first_type < 0) {
		cn->first_type = (int)nh->n_type;
		if (nh->n_type == NT_PRSTATUS)
			memcpy(&cn->first_pid, desc + 32, 4);
	}
	switch (nh->n_type) {
	case NT_PRSTATUS: cn->prstatus++; break;
	case NT_PRPSINFO: cn->prpsinfo++; break;
	case NT_AUXV: cn->auxv++; break;
	case NT_FILE: cn->file++; break;
	case NT_SIGINFO:
		cn->siginfo++;
		memcpy(&cn->siginfo_signo, desc, 4);
		break;
	}
}

/* Reads a 64-bit ELF core and counts its notes. */
static int read_core(const char *path, struct core_notes *cn)
{
	int fd = open(path, O_RDONLY);
	Elf64_Ehdr eh;
	int ok = 0;

	memset(cn, 0, sizeof(*cn));
	cn->first_type = -1;
	if (fd < 0)
		return 0;
	if (pread(fd, &eh, sizeof(eh), 0) != sizeof(eh) || memcmp(eh.e_ident, ELFMAG, 4) ||
	    eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_type != ET_CORE || eh.e_machine != EM_X86_64 ||
	    eh.e_phentsize != sizeof(Elf64_Phdr))
		goto out;
	for (int i = 0; i < eh.e_phnum; i++) {
		Elf64_Phdr ph;

		if (pread(fd, &ph, sizeof(ph), (off_t)(eh.e_phoff + i * sizeof(ph))) != sizeof(ph))
			goto out;
		if (ph.p_type == PT_LOAD)
			cn->loads++;
		if (ph.p_type != PT_NOTE || i != 0)
			continue;
		char *notes = read_segment(fd, (off_t)ph.p_offset, ph.p_filesz);

		if (!notes)
			goto out;
		for_each_note(notes, ph.p_filesz, count_note, cn);
		free(notes);
		ok = 1;
	}
out:
	close(fd);
	return ok;
}

/* The records of a 32-bit core: the status (144 bytes, the registers at
 * 72, eip the 13th of 17), the process (124 bytes, the command name at
 * 28) and the signal (the fault address at 12). */
#define PRSTATUS32_SIZE		144
#define PRSTATUS32_PID		24
#define PRSTATUS32_EIP		(72 + 12 * 4)
#define PRPSINFO32_SIZE		124
#define PRPSINFO32_FNAME	28
#define SIGINFO32_ADDR		12

struct core32 {
	int prstatus, prpsinfo, siginfo, auxv_pagesz, loads;
	int first_type, first_size;
	unsigned int pid, eip, signo, addr;
	char fname[17];
};

static void read_note32(void *arg, const Elf64_Nhdr *nh, const char *desc)
{
	struct core32 *c = arg;

	if (c->first_type < 0) {
		c->first_type = (int)nh->n_type;
		c->first_size = (int)nh->n_descsz;
	}
	if (nh->n_type == NT_PRSTATUS && c->prstatus++ == 0 && nh->n_descsz == PRSTATUS32_SIZE) {
		memcpy(&c->pid, desc + PRSTATUS32_PID, 4);
		memcpy(&c->eip, desc + PRSTATUS32_EIP, 4);
	} else if (nh->n_type == NT_PRPSINFO && nh->n_descsz == PRPSINFO32_SIZE) {
		c->prpsinfo++;
		memcpy(c->fname, desc + PRPSINFO32_FNAME, 16);
	} else if (nh->n_type == NT_SIGINFO && nh->n_descsz == 128) {
		c->siginfo++;
		memcpy(&c->signo, desc, 4);
		memcpy(&c->addr, desc + SIGINFO32_ADDR, 4);
	} else if (nh->n_type == NT_AUXV) {
		/* Pairs of 32-bit words. */
		for (unsigned int k = 0; k + 1 < nh->n_descsz / 4; k += 2) {
			unsigned int w[2];

			memcpy(w, desc + k * 4, sizeof(w));
			if (w[0] == AT_PAGESZ && w[1] == 4096)
				c->auxv_pagesz = 1;
		}
	}
}

/* Reads a 32-bit i386 ELF core: its header, its note segment (the first
 * program header) and how many memory segments it has. */
static int read_core32(const char *path, struct core32 *c)
{
	int fd = open(path, O_RDONLY);
	Elf32_Ehdr eh;
	Elf32_Phdr ph;
	char *notes = NULL;
	int ok = 0;

	memset(c, 0, sizeof(*c));
	c->first_type = -1;
	if (fd < 0)
		return 0;
	if (pread(fd, &eh, sizeof(eh), 0) != sizeof(eh) || memcmp(eh.e_ident, ELFMAG, 4) ||
	    eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_type != ET_CORE || eh.e_machine != EM_386 ||
	    eh.e_phoff != sizeof(eh) || eh.e_ehsize != sizeof(eh) ||
	    eh.e_phentsize != sizeof(Elf32_Phdr))
		goto out;
	for (int i = 0; i < eh.e_phnum; i++) {
		if (pread(fd, &ph, sizeof(ph), (off_t)(eh.e_phoff + i * sizeof(ph))) != sizeof(ph))
			goto out;
		if (ph.p_type == PT_LOAD)
			c->loads++;
		else if (ph.p_type == PT_NOTE && i == 0) {
			notes = read_segment(fd, (off_t)ph.p_offset, ph.p_filesz);
			if (!notes)
				goto out;
			for_each_note(notes, ph.p_filesz, read_note32, c);
		}
	}
	ok = notes != NULL;
out:
	close(fd);
	free(notes);
	return ok;
}

/* A 32-bit program that stores to address 0x10 dumps a 32-bit core whose
 * status shows the faulting instruction. */
static void compat_core(void)
{
	struct rlimit rl = { RLIM_INFINITY, RLIM_INFINITY };
	unsigned int ip = 0;
	struct core32 c;
	char path[64];
	int out[2], status = 0;
	pid_t pid;

	pipe(out);
	pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		setrlimit(RLIMIT_CORE, &rl);
		execl("/bin/crash_ia32", "crash_ia32", (char *)NULL);
		_exit(127);
	}
	close(out[1]);
	read(out[0], &ip, sizeof(ip));
	close(out[0]);
	waitpid(pid, &status, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && WCOREDUMP(status),
	      "compat_crash_dumps_core", "status %#x", status);
	snprintf(path, sizeof(path), "/tmp/core.%d", pid);
	check(read_core32(path, &c), "compat_core_is_elf32_i386_core",
	      "%s not a 32-bit i386 ELF core", path);
	check(c.first_type == NT_PRSTATUS && c.first_size == PRSTATUS32_SIZE && c.prstatus == 1 &&
		      c.pid == (unsigned int)pid && c.eip == ip && ip != 0,
	      "compat_prstatus_shows_faulting_eip",
	      "first note %d (%d bytes), %d NT_PRSTATUS, pid %u of %d, eip %#x, fault at %#x",
	      c.first_type, c.first_size, c.prstatus, c.pid, pid, c.eip, ip);
	check(c.prpsinfo == 1 && !strcmp(c.fname, "crash_ia32") && c.siginfo == 1 &&
		      c.signo == SIGSEGV && c.addr == 0x10 && c.auxv_pagesz && c.loads > 0,
	      "compat_process_notes_and_memory",
	      "psinfo %d '%s', siginfo %d (signo %u addr %#x), auxv page size %d, loads %d",
	      c.prpsinfo, c.fname, c.siginfo, c.signo, c.addr, c.auxv_pagesz, c.loads);
	unlink(path);
}

int main(int argc, char **argv)
{
	char saved_pattern[256] = "", saved_uses[16] = "", path[64], path2[80], rec[1024];
	struct core_notes cn;
	int status, tid = 0;
	pid_t pid;

	tap_start(argv[0]);
	mkdir("/tmp", 01777);
	read_text(PATTERN, saved_pattern, sizeof(saved_pattern));
	read_text(USES_PID, saved_uses, sizeof(saved_uses));

	/* Five threads, the last one crashing; a pattern with %p takes no
	 * second suffix from core_uses_pid. */
	check(write_setting(PATTERN, "/tmp/core.%p") == 0 && write_setting(USES_PID, "1") == 0,
	      "set_pattern", "cannot write the core settings");
	pipe(tid_pipe);
	pid = crash_child(5, RLIM_INFINITY, NULL);
	read(tid_pipe[0], &tid, sizeof(tid));
	waitpid(pid, &status, 0);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && WCOREDUMP(status),
	      "threads_crash_dumps_core", "status %#x", status);
	snprintf(path, sizeof(path), "/tmp/core.%d", pid);
	snprintf(path2, sizeof(path2), "%s.%d", path, pid);
	check(read_core(path, &cn), "core_is_elf_core", "%s not a 64-bit ELF core", path);
	check(cn.prstatus == 5, "one_prstatus_per_thread", "%d NT_PRSTATUS notes", cn.prstatus);
	check(cn.first_type == NT_PRSTATUS && cn.first_pid == tid && tid != pid,
	      "crasher_first", "first note %d of %d, crasher %d", cn.first_type, cn.first_pid, tid);
	check(cn.prpsinfo == 1 && cn.siginfo == 1 && cn.siginfo_signo == SIGSEGV && cn.auxv == 1 &&
		      cn.file == 1 && cn.loads > 0,
	      "process_notes_and_memory", "psinfo %d siginfo %d (signo %d) auxv %d file %d loads %d",
	      cn.prpsinfo, cn.siginfo, cn.siginfo_signo, cn.auxv, cn.file, cn.loads);
	check(file_size(path2) < 0, "no_double_pid_suffix", "%s exists", path2);
	unlink(path);

	compat_core();

	/* A limit below a page writes nothing. */
	pid = crash_child(1, 4095, NULL);
	waitpid(pid, &status, 0);
	snprintf(path, sizeof(path), "/tmp/core.%d", pid);
	check(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV && !WCOREDUMP(status) &&
		      file_size(path) < 0,
	      "rlimit_4095_writes_none", "status %#x, core size %d", status, file_size(path));

	/* core_uses_pid appends the process id to a pattern without %p. */
	write_setting(PATTERN, "/tmp/cup");
	pid = crash_child(1, RLIM_INFINITY, NULL);
	waitpid(pid, &status, 0);
	snprintf(path, sizeof(path), "/tmp/cup.%d", pid);
	check(WCOREDUMP(status) && file_size(path) > 0, "core_uses_pid_suffix",
	      "status %#x, %s size %d", status, path, file_size(path));
	unlink(path);

	/* A pipe: the limit does not apply, and a command name with a space
	 * and a slash stays one (escaped) argument. */
	unlink("/tmp/corehelper.done");
	check(write_setting(PATTERN, "|/bin/corehelper %p  %e") == 0, "set_pipe_pattern",
	      "cannot write the pattern");
	pid = crash_child(1, 0, "a b/c");
	waitpid(pid, &status, 0);
	check(WIFSIGNALED(status) && WCOREDUMP(status), "pipe_dump_with_rlimit_0", "status %#x",
	      status);
	check(WAIT_FOR(file_size("/tmp/corehelper.done") > 0), "helper_ran", "no helper record");
	read_text("/tmp/corehelper.done", rec, sizeof(rec));
	snprintf(path, sizeof(path), "argc=3 size=");
	snprintf(path2, sizeof(path2), "[%d]\n[a b!c]\n", pid);
	check(!strncmp(rec, path, strlen(path)) && strstr(rec, "head=7fELF\n") &&
		      strstr(rec, path2) && atol(rec + strlen(path)) > 4096,
	      "helper_reads_core_with_split_args", "record: %s", rec);

	write_setting(PATTERN, saved_pattern[0] ? saved_pattern : "core\n");
	write_setting(USES_PID, saved_uses[0] ? saved_uses : "0\n");
	return tap_end();
}
