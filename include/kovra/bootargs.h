/* Boot options and the first program's arguments and environment. */
#ifndef KOVRA_BOOTARGS_H
#define KOVRA_BOOTARGS_H

#include <kovra/types.h>
#include <kovra/init.h>

#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32

struct blacklist_entry {
	struct blacklist_entry *next;
	char *buf;
};

KOVRA_BEGIN_DECLS
extern const char *panic_later, *panic_param;
extern struct blacklist_entry *blacklisted_initcalls;
extern const char *argv_init[MAX_INIT_ARGS + 2];
extern const char *envp_init[MAX_INIT_ENVS + 2];
extern char *execute_command;
extern char *ramdisk_execute_command;
extern int console_printk[4];

/* Callbacks of the command-line passes (parse_args). */
int repair_env_string(char *param, char *val, const char *unused, void *arg);
int unknown_bootoption(char *param, char *val, const char *unused, void *arg);
int set_init_arg(char *param, char *val, const char *unused, void *arg);
int do_early_param(char *param, char *val, const char *unused, void *arg);
bool obsolete_checksetup(char *line);
#ifdef KOVRA_HOST
extern const struct obs_kernel_param *kovra_host_setup_start, *kovra_host_setup_end;
#endif
KOVRA_END_DECLS

#endif
