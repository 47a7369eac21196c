/* Asking user space to load a module. */
#ifndef KOVRA_KMOD_H
#define KOVRA_KMOD_H

#include <kovra/types.h>
#include <kovra/compiler.h>

struct ctl_table;

KOVRA_BEGIN_DECLS
/* Loads the module the format names (waiting for it when `wait`): 0 or a
 * negative error. */
__printf(2, 3) int __request_module(bool wait, const char *fmt, ...);
/* The module loader program (kernel.modprobe). */
extern char modprobe_path[256];

/* How long call_usermodehelper waits for the program. */
#define UMH_NO_WAIT	0
#define UMH_WAIT_EXEC	1
#define UMH_WAIT_PROC	2
enum umh_disable_depth { UMH_ENABLED = 0, UMH_FREEZING, UMH_DISABLED };
/* Starts path as a user program: 0, or its start or exit error. */
int call_usermodehelper(const char *path, char **argv, char **envp, int wait);
/* No helper starts after this; waits for those being started. */
int __usermodehelper_disable(enum umh_disable_depth depth);
static inline int usermodehelper_disable(void)
{
	return __usermodehelper_disable(UMH_DISABLED);
}
/* The entries of kernel/usermodehelper: the capability limits of helpers. */
extern struct ctl_table usermodehelper_table[];
KOVRA_END_DECLS

#define request_module(...) __request_module(true, __VA_ARGS__)

#endif
