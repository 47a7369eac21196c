/* Module requests: the kernel asks the user-space module loader program
 * (kernel.modprobe) to load a module by name, through a user-mode helper,
 * with a bound on how many such requests run at once. */
#include <kovra/kmod.h>
#include <kovra/umh.h>
#include <kovra/async.h>
#include <kovra/security.h>
#include <kovra/sched_task.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/sprintf.h>
#include <kovra/printk.h>
#include <kovra/bug.h>
#include <kovra/export.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>

KOVRA_BEGIN_DECLS

/* More concurrent requests than this mean a loader that keeps asking for
 * modules itself. */
#define MAX_KMOD_CONCURRENT 50
static int kmod_concurrent;
static int kmod_loop_msg;

char modprobe_path[256] = "/sbin/modprobe";

static const char *const modprobe_envp[] = {
	"HOME=/",
	"TERM=kovra",
	"PATH=/sbin:/usr/sbin:/bin:/usr/bin",
	nullptr,
};

static void free_modprobe_argv(struct subprocess_info *info)
{
	kfree(info->argv[3]); /* the name copy */
	kfree(info->argv);
}

static int call_modprobe(const char *module_name, int wait)
{
	struct subprocess_info *info;
	char **argv = (char **)kmalloc(sizeof(char *) * 5, GFP_KERNEL);
	char *name;

	if (!argv)
		return -ENOMEM;
	name = kstrdup(module_name, GFP_KERNEL);
	if (!name)
		goto free_argv;

	argv[0] = modprobe_path;
	argv[1] = (char *)"-q";
	argv[2] = (char *)"--";
	argv[3] = name;
	argv[4] = nullptr;

	info = call_usermodehelper_setup(modprobe_path, argv, (char **)modprobe_envp,
					 GFP_KERNEL, nullptr, free_modprobe_argv, nullptr);
	if (!info)
		goto free_module_name;
	return call_usermodehelper_exec(info, wait | UMH_KILLABLE);

free_module_name:
	kfree(name);
free_argv:
	kfree(argv);
	return -ENOMEM;
}

int __request_module(bool wait, const char *fmt, ...)
{
	va_list args;
	char module_name[MODULE_NAME_LEN];
	int max_modprobes;
	int ret;

	/* The loader may wait for the asynchronous calls of start-up to end:
	 * waiting for it from one of them can deadlock. */
	WARN_ON_ONCE(wait && current_is_async());

	if (!modprobe_path[0])
		return 0;

	va_start(args, fmt);
	ret = vsnprintf(module_name, MODULE_NAME_LEN, fmt, args);
	va_end(args);
	if (ret >= (int)MODULE_NAME_LEN)
		return -ENAMETOOLONG;

	ret = security_kernel_module_request(module_name);
	if (ret)
		return ret;

	max_modprobes = min(max_threads / 2, MAX_KMOD_CONCURRENT);
	if (__atomic_add_fetch(&kmod_concurrent, 1, __ATOMIC_ACQ_REL) > max_modprobes) {
		if (__atomic_fetch_add(&kmod_loop_msg, 1, __ATOMIC_RELAXED) < 5)
			printk(KERN_ERR "request_module: runaway loop modprobe %s\n", module_name);
		__atomic_sub_fetch(&kmod_concurrent, 1, __ATOMIC_ACQ_REL);
		return -ENOMEM;
	}

	ret = call_modprobe(module_name, wait ? UMH_WAIT_PROC : UMH_WAIT_EXEC);

	__atomic_sub_fetch(&kmod_concurrent, 1, __ATOMIC_ACQ_REL);
	return ret;
}
EXPORT_SYMBOL(__request_module);

KOVRA_END_DECLS
