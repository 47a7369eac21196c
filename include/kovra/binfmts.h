/* Program execution: the record of an exec in progress, the registered
 * binary formats and the services every format handler calls. */
#ifndef KOVRA_BINFMTS_H
#define KOVRA_BINFMTS_H

#include <kovra/types.h>
#include <kovra/list.h>

/* Dumpability: the low two bits of an address space's flags word. */
#define SUID_DUMP_DISABLE	0	/* not dumpable */
#define SUID_DUMP_USER		1	/* dumpable by its owner */
#define SUID_DUMP_ROOT		2	/* dumpable, readable only by root */
#define MMF_DUMPABLE_MASK	3UL

/* The size of the prefix of a file that the handlers look at. */
#define BINPRM_BUF_SIZE		128
/* The longest single argument or environment string, with its zero, and
 * the argument area that is always allowed whatever the stack limit. */
#define MAX_ARG_STRLEN		(PAGE_SIZE * 32)
#define MAX_ARG_STRINGS		0x7FFFFFFF
#define ARG_MAX			131072

/* unsafe: why a privilege change at this exec may be unsafe. */
#define LSM_UNSAFE_SHARE		1
#define LSM_UNSAFE_PTRACE		2
#define LSM_UNSAFE_PTRACE_CAP		4
#define LSM_UNSAFE_NO_NEW_PRIVS		8

/* interp_flags */
#define BINPRM_FLAGS_ENFORCE_NONDUMP	0x1
#define BINPRM_FLAGS_EXECFD		0x2
#define BINPRM_FLAGS_PATH_INACCESSIBLE	0x4

/* setup_arg_pages's executable_stack */
#define EXSTACK_DEFAULT		0
#define EXSTACK_DISABLE_X	1
#define EXSTACK_ENABLE_X	2

/* The deepest nesting of handlers (scripts naming scripts). */
#define BINPRM_MAX_RECURSION	5

struct vm_area_struct;
struct mm_struct;
struct file;
struct cred;
struct filename;
struct module;
struct coredump_params;
struct task_struct;
struct path;

/* One exec in progress: never shared, freed by the exec entry. */
struct kovra_binprm {
	char buf[BINPRM_BUF_SIZE];
	struct vm_area_struct *vma;
	unsigned long vma_pages;
	struct mm_struct *mm;
	unsigned long p;		/* top of the copied strings (user address) */
	unsigned int cred_prepared : 1;
	unsigned int cap_effective : 1;
	unsigned int recursion_depth;
	struct file *file;
	struct cred *cred;
	int unsafe;
	unsigned int per_clear;		/* personality bits cleared at the point of no return */
	int argc, envc;
	const char *filename;		/* as user space asked for it */
	const char *interp;		/* the file actually executed */
	unsigned interp_flags;
	unsigned interp_data;
	unsigned long loader, exec;
};

/* A format handler. */
struct kovra_binfmt {
	struct list_head lh;
	struct module *module;
	int (*load_binary)(struct kovra_binprm *bprm);
	int (*load_shlib)(struct file *file);
	int (*core_dump)(struct coredump_params *cprm);
	unsigned long min_coredump;
};

/* The ids of kernel_read_file. */
enum kernel_read_file_id {
	READING_UNKNOWN,
	READING_FIRMWARE,
	READING_FIRMWARE_PREALLOC_BUFFER,
	READING_MODULE,
	READING_KEXEC_IMAGE,
	READING_KEXEC_INITRAMFS,
	READING_POLICY,
	READING_MAX_ID,
};

struct ctl_table;

KOVRA_BEGIN_DECLS
/* The dumpability given to programs whose credentials changed. */
extern int suid_dumpable;
/* Where core dumps go (kernel.core_pattern). */
extern char core_pattern[128];
void set_dumpable(struct mm_struct *mm, int value);
int get_dumpable(struct mm_struct *mm);

/* Adds fmt at the tail (insert 0) or the head of the handler list. */
void __register_binfmt(struct kovra_binfmt *fmt, int insert);
void unregister_binfmt(struct kovra_binfmt *fmt);
static inline void register_binfmt(struct kovra_binfmt *fmt)
{
	__register_binfmt(fmt, 0);
}
static inline void insert_binfmt(struct kovra_binfmt *fmt)
{
	__register_binfmt(fmt, 1);
}

/* The exec entries: 0 only when the new program is ready to run. */
int do_execve(struct filename *filename, const char __user *const __user *argv,
	      const char __user *const __user *envp);
int do_execveat(int fd, struct filename *filename, const char __user *const __user *argv,
		const char __user *const __user *envp, int flags);
long sys_execve(const char __user *filename, const char __user *const __user *argv,
		const char __user *const __user *envp);
long sys_execveat(int fd, const char __user *filename, const char __user *const __user *argv,
		  const char __user *const __user *envp, int flags);
/* The 32-bit entries: vectors of 32-bit pointers. */
long compat_sys_execve(const char __user *filename, const u32 __user *argv,
		       const u32 __user *envp);
long compat_sys_execveat(int fd, const char __user *filename, const u32 __user *argv,
			 const u32 __user *envp, int flags);
long sys_uselib(const char __user *library);

/* For the handlers. */
int prepare_binprm(struct kovra_binprm *bprm);
int search_binary_handler(struct kovra_binprm *bprm);
int copy_strings_kernel(int argc, const char *const *argv, struct kovra_binprm *bprm);
int remove_arg_zero(struct kovra_binprm *bprm);
int bprm_change_interp(const char *interp, struct kovra_binprm *bprm);
int flush_old_exec(struct kovra_binprm *bprm);
void setup_new_exec(struct kovra_binprm *bprm);
void install_exec_creds(struct kovra_binprm *bprm);
int setup_arg_pages(struct kovra_binprm *bprm, unsigned long stack_top, int executable_stack);
void set_binfmt(struct kovra_binfmt *new_);
void would_dump(struct kovra_binprm *bprm, struct file *file);
struct file *open_exec(const char *name);
long read_code(struct file *file, unsigned long addr, loff_t pos, size_t len);
bool path_noexec(const struct path *path);
/* The task's command name: at most 15 characters and a zero. */
void __set_task_comm(struct task_struct *tsk, const char *from, bool exec);
static inline void set_task_comm(struct task_struct *tsk, const char *from)
{
	__set_task_comm(tsk, from, false);
}
char *get_task_comm(char *buf, struct task_struct *tsk);

/* Reads into a kernel buffer: bytes read or a negative error. */
ssize_t kernel_read(struct file *file, loff_t offset, char *addr, unsigned long count);
/* Reads a whole regular file into *buf (vmalloc'ed unless preallocated):
 * 0 with *size set, or a negative error with *buf cleared. */
int kernel_read_file(struct file *file, void **buf, loff_t *size, loff_t max_size,
		     enum kernel_read_file_id id);
int kernel_read_file_from_path(const char *path, void **buf, loff_t *size, loff_t max_size,
			       enum kernel_read_file_id id);
int kernel_read_file_from_fd(int fd, void **buf, loff_t *size, loff_t max_size,
			     enum kernel_read_file_id id);
/* kernel.core_uses_pid: add ".pid" to a core file name without %p;
 * kernel.core_pipe_limit: dumps to a pipe at once that wait for their
 * helper (0: no limit). */
extern int core_uses_pid;
extern int core_pipe_limit;
KOVRA_END_DECLS

#endif
