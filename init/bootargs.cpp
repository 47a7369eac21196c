/* Boot options, the early-option pass and the first program's arguments
 * and environment, as the start sequence collects them. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/err.h>
#include <kovra/init.h>
#include <kovra/moduleparam.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/kstrtox.h>
#include <kovra/cmdline.h>
#include <kovra/memblock.h>
#include <kovra/bootargs.h>
#include <kovra/start.h>
#include <asm/bootparam.h>

KOVRA_BEGIN_DECLS

char *execute_command;
char *ramdisk_execute_command;
unsigned int reset_devices;
bool rodata_enabled = true;
const char *panic_later, *panic_param;

const char *argv_init[MAX_INIT_ARGS + 2] = { "init", nullptr, };
const char *envp_init[MAX_INIT_ENVS + 2] = { "HOME=/", "TERM=kovra", nullptr, };

#ifdef KOVRA_HOST
/* Host tests supply their own option table. */
const struct obs_kernel_param *kovra_host_setup_start, *kovra_host_setup_end;
#define SETUP_START kovra_host_setup_start
#define SETUP_END kovra_host_setup_end
#else
#define SETUP_START __setup_start
#define SETUP_END __setup_end
#endif

/* ------------------------------------------------------------ options */

static int __init debug_kernel(char *str)
{
	console_loglevel = 10;
	return 0;
}
early_param("debug", debug_kernel);

static int __init quiet_kernel(char *str)
{
	console_loglevel = 4;
	return 0;
}
early_param("quiet", quiet_kernel);

static int __init loglevel(char *str)
{
	int newlevel;

	/* Only a number is a level: anything else is refused so that the
	 * early pass reports the option as malformed. */
	if (get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

static int __init init_setup(char *str)
{
	execute_command = str;
	/* Arguments seen before init= belong to the kernel, not to init. */
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
	return 1;
}
__setup("init=", init_setup);

static int __init rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
	return 1;
}
__setup("rdinit=", rdinit_setup);

static int __init set_reset_devices(char *str)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

struct blacklist_entry *blacklisted_initcalls;

static int __init initcall_blacklist(char *str)
{
	char *str_entry;

	do {
		str_entry = strsep(&str, ",");
		if (str_entry) {
			pr_debug("blacklisting initcall %s\n", str_entry);
			struct blacklist_entry *entry = (struct blacklist_entry *)__alloc_bootmem(sizeof(struct blacklist_entry), 64, 0);
			entry->buf = (char *)__alloc_bootmem(strlen(str_entry) + 1, 64, 0);
			strcpy(entry->buf, str_entry);
			entry->next = blacklisted_initcalls;
			blacklisted_initcalls = entry;
		}
	} while (str_entry);
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

static int __init set_debug_rodata(char *str)
{
	return kstrtobool(str, &rodata_enabled) ? 0 : 1;
}
__setup("rodata=", set_debug_rodata);

/* ------------------------------------------------- command-line passes */

/* parse_args cut "name=value" in two; glue it back so that the word can be
 * handed on whole. */
int __init repair_env_string(char *param, char *val, const char *unused, void *arg)
{
	if (val) {
		if (val == param + strlen(param) + 1) {
			val[-1] = '=';
		} else if (val == param + strlen(param) + 2) {
			/* A quote was removed: close the gap it left. */
			val[-2] = '=';
			memmove(val - 1, val, strlen(val) + 1);
		} else {
			BUG();
		}
	}
	return 0;
}

bool __init obsolete_checksetup(char *line)
{
	bool had_early_param = false;

	for (const struct obs_kernel_param *p = SETUP_START; p < SETUP_END; p++) {
		int n = strlen(p->str);
		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			/* Already handled in the early pass; a word that only
			 * begins with the option's name is not that option. */
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

int __init unknown_bootoption(char *param, char *val, const char *unused, void *arg)
{
	repair_env_string(param, val, unused, nullptr);

	if (obsolete_checksetup(param))
		return 0;

	/* Parameters of modules that are not built in. */
	if (strchr(param, '.') && (!val || strchr(param, '.') < val))
		return 0;

	if (panic_later)
		return 0;

	if (val) {
		unsigned int i;
		for (i = 0; envp_init[i]; i++) {
			if (i == MAX_INIT_ENVS) {
				panic_later = "env";
				panic_param = param;
			}
			if (!strncmp(param, envp_init[i], val - param))
				break;
		}
		envp_init[i] = param;
	} else {
		unsigned int i;
		for (i = 0; argv_init[i]; i++) {
			if (i == MAX_INIT_ARGS) {
				panic_later = "init";
				panic_param = param;
			}
		}
		argv_init[i] = param;
	}
	return 0;
}

int __init set_init_arg(char *param, char *val, const char *unused, void *arg)
{
	unsigned int i;

	if (panic_later)
		return 0;

	repair_env_string(param, val, unused, nullptr);

	for (i = 0; argv_init[i]; i++) {
		if (i == MAX_INIT_ARGS) {
			panic_later = "init";
			panic_param = param;
			return 0;
		}
	}
	argv_init[i] = param;
	return 0;
}

int __init do_early_param(char *param, char *val, const char *unused, void *arg)
{
	for (const struct obs_kernel_param *p = SETUP_START; p < SETUP_END; p++) {
		if ((p->early && parameq(param, p->str)) ||
		    (strcmp(param, "console") == 0 && strcmp(p->str, "earlycon") == 0)) {
			if (p->setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

void __init parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

static bool early_param_done __initdata;

void __init parse_early_param(void)
{
	static char tmp_cmdline[COMMAND_LINE_SIZE] __initdata;

	if (early_param_done)
		return;
	strlcpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	early_param_done = true;
}

KOVRA_END_DECLS
