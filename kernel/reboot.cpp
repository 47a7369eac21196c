/* Taking the system down in order: the reboot system call and its
 * commands, the kernel's restart, halt and power-off, the reboot and
 * restart notifier chains, Ctrl-Alt-Del and the orderly shutdowns that ask
 * user space first.  The last machine steps are the architecture's. */
#include <kovra/kernel.h>
#include <kovra/capability.h>
#include <kovra/cmdline.h>
#include <kovra/cpu.h>
#include <kovra/cpumask.h>
#include <kovra/ctype.h>
#include <kovra/device.h>
#include <kovra/kexec.h>
#include <kovra/suspend.h>
#include <kovra/fs.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kmod.h>
#include <kovra/kmsg_dump.h>
#include <kovra/kstrtox.h>
#include <kovra/mutex.h>
#include <kovra/notifier.h>
#include <kovra/pid.h>
#include <kovra/pid_namespace.h>
#include <kovra/printk.h>
#include <kovra/reboot.h>
#include <kovra/sched.h>
#include <kovra/signal.h>
#include <kovra/slab.h>
#include <kovra/start.h>
#include <kovra/string.h>
#include <kovra/syscalls.h>
#include <kovra/user_namespace.h>
#include <kovra/workqueue.h>
#include <uapi/kovra/reboot.h>

KOVRA_BEGIN_DECLS

int C_A_D = 1;
struct pid *cad_pid;

enum reboot_mode reboot_mode = REBOOT_COLD;
int reboot_default = 1;
int reboot_cpu;

void (*pm_power_off_prepare)(void);

char poweroff_cmd[256] = "/sbin/poweroff";
static const char reboot_cmd[] = "/sbin/reboot";
static bool poweroff_force;

static BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);
static ATOMIC_NOTIFIER_HEAD(restart_handler_list);
static DEFINE_MUTEX(reboot_mutex);

int register_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}

int unregister_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}

int register_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&restart_handler_list, nb);
}

int unregister_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&restart_handler_list, nb);
}

void do_kernel_restart(char *cmd)
{
	atomic_notifier_call_chain(&restart_handler_list, reboot_mode, cmd);
}

/* Hotplug stays off from here on: the final steps run on one CPU. */
void migrate_to_reboot_cpu(void)
{
	int cpu = reboot_cpu;

	cpu_hotplug_disable();
	if (cpu < 0 || cpu >= (int)nr_cpu_ids || !cpu_online(cpu))
		cpu = (int)cpumask_first(cpu_online_mask);
	current->flags |= PF_NO_SETAFFINITY;
	set_cpus_allowed_ptr(current, cpumask_of(cpu));
}

void kernel_restart_prepare(char *cmd)
{
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_RESTART, cmd);
	system_state = SYSTEM_RESTART;
	usermodehelper_disable();
	device_shutdown();
}

void kernel_restart(char *cmd)
{
	kernel_restart_prepare(cmd);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	if (!cmd)
		pr_emerg("reboot: Restarting system\n");
	else
		pr_emerg("reboot: Restarting system with command '%s'\n", cmd);
	kmsg_dump(KMSG_DUMP_RESTART);
	machine_restart(cmd);
}

static void kernel_shutdown_prepare(enum system_states state)
{
	blocking_notifier_call_chain(&reboot_notifier_list,
				     state == SYSTEM_HALT ? SYS_HALT : SYS_POWER_OFF, nullptr);
	system_state = state;
	usermodehelper_disable();
	device_shutdown();
}

void kernel_halt(void)
{
	kernel_shutdown_prepare(SYSTEM_HALT);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("reboot: System halted\n");
	kmsg_dump(KMSG_DUMP_HALT);
	machine_halt();
}

void kernel_power_off(void)
{
	kernel_shutdown_prepare(SYSTEM_POWER_OFF);
	if (pm_power_off_prepare)
		pm_power_off_prepare();
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("reboot: Power down\n");
	kmsg_dump(KMSG_DUMP_POWEROFF);
	machine_power_off();
}

void emergency_restart(void)
{
	kmsg_dump(KMSG_DUMP_EMERG);
	machine_emergency_restart();
}

/* ------------------------------------------------------------ the call */

long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg)
{
	struct pid_namespace *pid_ns = task_active_pid_ns(current);
	char buffer[256];
	int ret = 0;

	if (!ns_capable(pid_ns->user_ns, CAP_SYS_BOOT))
		return -EPERM;
	if ((unsigned)magic1 != KOVRA_REBOOT_MAGIC1 ||
	    (magic2 != KOVRA_REBOOT_MAGIC2 && magic2 != KOVRA_REBOOT_MAGIC2A &&
	     magic2 != KOVRA_REBOOT_MAGIC2B && magic2 != KOVRA_REBOOT_MAGIC2C))
		return -EINVAL;

	/* Inside a child pid namespace the command ends that namespace. */
	ret = reboot_pid_ns(pid_ns, (int)cmd);
	if (ret)
		return ret;

	/* Power off without a way to do it is a halt. */
	if (cmd == KOVRA_REBOOT_CMD_POWER_OFF && !pm_power_off)
		cmd = KOVRA_REBOOT_CMD_HALT;

	mutex_lock(&reboot_mutex);
	switch (cmd) {
	case KOVRA_REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
		break;
	case KOVRA_REBOOT_CMD_CAD_ON:
		C_A_D = 1;
		break;
	case KOVRA_REBOOT_CMD_CAD_OFF:
		C_A_D = 0;
		break;
	case KOVRA_REBOOT_CMD_HALT:
		kernel_halt();
		do_exit(0);
		break;
	case KOVRA_REBOOT_CMD_POWER_OFF:
		kernel_power_off();
		do_exit(0);
		break;
	case KOVRA_REBOOT_CMD_RESTART2:
		ret = (int)strncpy_from_user(&buffer[0], (const char __user *)arg, sizeof(buffer) - 1);
		if (ret < 0) {
			ret = -EFAULT;
			break;
		}
		buffer[sizeof(buffer) - 1] = '\0';
		kernel_restart(buffer);
		break;
	case KOVRA_REBOOT_CMD_KEXEC:
		ret = kernel_kexec();
		break;
	case KOVRA_REBOOT_CMD_SW_SUSPEND:
		ret = hibernate();
		break;
	default:
		ret = -EINVAL;
		break;
	}
	mutex_unlock(&reboot_mutex);
	return ret;
}

/* ------------------------------------------------------------ Ctrl-Alt-Del */

static void deferred_cad(struct work_struct *dummy)
{
	kernel_restart(nullptr);
}

void ctrl_alt_del(void)
{
	static DECLARE_WORK(cad_work, deferred_cad);

	if (C_A_D)
		schedule_work(&cad_work);
	else
		kill_pid(cad_pid, SIGINT, 1);
}

/* ------------------------------------------------------------ orderly */

static int run_cmd(const char *cmd)
{
	static char *const envp[] = { (char *)"HOME=/",
				      (char *)"PATH=/sbin:/bin:/usr/sbin:/usr/bin", nullptr };
	char **argv;
	int ret;

	argv = argv_split(GFP_KERNEL, cmd, nullptr);
	if (!argv)
		return -ENOMEM;
	ret = call_usermodehelper(argv[0], argv, (char **)envp, UMH_WAIT_EXEC);
	argv_free(argv);
	return ret;
}

static void poweroff_work_func(struct work_struct *work)
{
	int ret = run_cmd(poweroff_cmd);

	if (ret && poweroff_force) {
		pr_warn("reboot: Failed to start orderly shutdown: forcing the issue\n");
		emergency_sync();
		kernel_power_off();
	}
}

static DECLARE_WORK(poweroff_work, poweroff_work_func);

void orderly_poweroff(bool force)
{
	if (force)
		poweroff_force = true;
	schedule_work(&poweroff_work);
}

static void reboot_work_func(struct work_struct *work)
{
	if (run_cmd(reboot_cmd)) {
		pr_warn("reboot: Failed to start orderly reboot: forcing the issue\n");
		emergency_sync();
		kernel_restart(nullptr);
	}
}

static DECLARE_WORK(reboot_work, reboot_work_func);

void orderly_reboot(void)
{
	schedule_work(&reboot_work);
}

/* ------------------------------------------------------------ "reboot=" */

static int reboot_setup_words(char *str)
{
	for (;;) {
		reboot_default = 0;

		switch (*str) {
		case 'w':
			reboot_mode = REBOOT_WARM;
			break;
		case 'c':
			reboot_mode = REBOOT_COLD;
			break;
		case 'h':
			reboot_mode = REBOOT_HARD;
			break;
		case 'g':
			reboot_mode = REBOOT_GPIO;
			break;
		case 's':
			if (isdigit(str[1])) {
				int rc = kstrtoint(str + 1, 0, &reboot_cpu);

				if (rc)
					return rc;
			} else if (str[1] == 'm' && str[2] == 'p' && isdigit(str[3])) {
				int rc = kstrtoint(str + 3, 0, &reboot_cpu);

				if (rc)
					return rc;
			} else {
				reboot_mode = REBOOT_SOFT;
			}
			break;
		case 'b':
		case 'a':
		case 'k':
		case 't':
		case 'e':
		case 'p':
			reboot_type = (enum reboot_type)*str;
			break;
		case 'f':
			reboot_force = 1;
			break;
		}

		str = strchr(str, ',');
		if (!str)
			break;
		str++;
	}
	return 0;
}

static int __init reboot_setup(char *str)
{
	reboot_setup_words(str);
	return 1;
}
__setup("reboot=", reboot_setup);

KOVRA_END_DECLS
