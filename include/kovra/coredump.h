/* Core dumps of a group killed by a core-dump signal. */
#ifndef KOVRA_COREDUMP_H
#define KOVRA_COREDUMP_H

#include <kovra/types.h>
#include <kovra/atomic.h>
#include <kovra/completion.h>

struct siginfo;
struct pt_regs;
struct file;
struct task_struct;

/* One dump, on the dumping thread's stack. */
struct coredump_params {
	const struct siginfo *siginfo;
	struct pt_regs *regs;
	struct file *file;
	unsigned long limit;		/* bytes that may be written */
	unsigned long mm_flags;		/* the address space's flags at the start */
	loff_t written;			/* bytes written, against limit */
	loff_t pos;			/* file position, holes included */
};

/* A thread that stopped in its exit path while its address space dumps. */
struct core_thread {
	struct task_struct *task;	/* cleared by the dumper to release it */
	struct core_thread *next;
};

/* Hung on the address space while it dumps. */
struct core_state {
	atomic_t nr_threads;		/* threads still to check in */
	struct core_thread dumper;	/* the dumper; the others on its list */
	struct completion startup;	/* the last of them has checked in */
};

/* The expanded name (a pipe's arguments separated by NULs). */
struct core_name {
	char *corename;
	int used, size;
};

/* What the specifiers of a pattern expand to for one dump. */
struct core_name_values {
	int tgid, tgid_init;		/* %p, %P */
	int tid, tid_init;		/* %i, %I */
	unsigned int uid, gid;		/* %u, %g */
	int dumpable;			/* %d */
	int signr;			/* %s */
	long long time;			/* %t */
	const char *hostname;		/* %h */
	const char *comm;		/* %e */
	const char *exe_path;		/* %E; null when the program has no file */
	unsigned long rlim_core;	/* %c */
};

KOVRA_BEGIN_DECLS
/* Where every expansion's buffer starts: the largest size needed so far. */
extern int core_name_size;
/* Expands pattern into cn (freed by the caller with kfree): 0 for a file,
 * 1 for a pipe ("|" first) with the offsets of its *argc arguments in
 * *argv (freed by the caller), or -ENOMEM. */
int format_corename(struct core_name *cn, const char *pattern, const struct core_name_values *v,
		    int uses_pid, int **argv, int *argc);
/* Writes the current group's core for the signal in info, as the limits
 * and settings allow. */
void do_coredump(const struct siginfo *info);
/* For core writers: write nr bytes, skip nr bytes, skip to a multiple of
 * align; 1 on success, 0 on failure. */
int dump_emit(struct coredump_params *cprm, const void *addr, int nr);
int dump_skip(struct coredump_params *cprm, size_t nr);
int dump_align(struct coredump_params *cprm, int align);
/* The ELF handlers' core writers (64-bit and 32-bit programs): non-zero
 * when a core was started. */
int elf_core_dump(struct coredump_params *cprm);
int compat_elf_core_dump(struct coredump_params *cprm);
/* Extra segments of an ELF core: none here. */
int elf_core_extra_phdrs(void);
int elf_core_write_extra_phdrs(struct coredump_params *cprm, loff_t offset);
size_t elf_core_extra_data_size(void);
int elf_core_write_extra_data(struct coredump_params *cprm);
KOVRA_END_DECLS

#endif
