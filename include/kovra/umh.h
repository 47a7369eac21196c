/* User-mode helpers: kernel code running a program in user space, from a
 * worker of the unbound workqueue, waiting for its start, its exit or
 * nothing. */
#ifndef KOVRA_UMH_H
#define KOVRA_UMH_H

#include <kovra/types.h>
#include <kovra/compiler.h>
#include <kovra/workqueue.h>

struct ctl_table;
struct cred;
struct completion;

/* What call_usermodehelper_exec waits for. */
#define UMH_NO_WAIT	0	/* nothing */
#define UMH_WAIT_EXEC	1	/* the exec's result */
#define UMH_WAIT_PROC	2	/* the program's exit status */
#define UMH_KILLABLE	4	/* added to the above: a fatal signal ends the wait */

enum umh_disable_depth { UMH_ENABLED = 0, UMH_FREEZING, UMH_DISABLED };

struct subprocess_info {
	struct work_struct work;
	struct completion *complete;	/* null: nobody waits (any more) */
	const char *path;
	char **argv;
	char **envp;
	int wait;
	int retval;
	int (*init)(struct subprocess_info *info, struct cred *new_);
	void (*cleanup)(struct subprocess_info *info);
	void *data;
};

KOVRA_BEGIN_DECLS
/* A zeroed record, or null. */
struct subprocess_info *call_usermodehelper_setup(const char *path, char **argv, char **envp,
						  gfp_t gfp_mask,
						  int (*init)(struct subprocess_info *info,
							      struct cred *new_),
						  void (*cleanup)(struct subprocess_info *info),
						  void *data);
/* Always consumes info. */
int call_usermodehelper_exec(struct subprocess_info *info, int wait);
/* Starts path as a user program: 0, or its start error or exit status. */
int call_usermodehelper(const char *path, char **argv, char **envp, int wait);

/* Helpers start only once user space can run. */
void usermodehelper_enable(void);
void __usermodehelper_set_disable_depth(enum umh_disable_depth depth);
/* No helper starts after this; waits up to 5 s for those being started. */
int __usermodehelper_disable(enum umh_disable_depth depth);
static inline int usermodehelper_disable(void)
{
	return __usermodehelper_disable(UMH_DISABLED);
}
/* 0 with helpers enabled and held so, or -EAGAIN when they are disabled. */
int usermodehelper_read_trylock(void);
/* The time left with helpers held enabled, 0 on time-out, -EINVAL. */
long usermodehelper_read_lock_wait(long timeout);
void usermodehelper_read_unlock(void);

/* The entries of kernel/usermodehelper: the capability limits of helpers. */
extern struct ctl_table usermodehelper_table[];
KOVRA_END_DECLS

#endif
