/* Restarting, halting and powering off the machine. */
#ifndef KOVRA_REBOOT_H
#define KOVRA_REBOOT_H

#include <kovra/types.h>

enum reboot_mode {
	REBOOT_COLD = 0,
	REBOOT_WARM,
	REBOOT_HARD,
	REBOOT_SOFT,
	REBOOT_GPIO,
};

/* The restart method, as the letter "reboot=" takes. */
enum reboot_type {
	BOOT_TRIPLE = 't',
	BOOT_KBD = 'k',
	BOOT_BIOS = 'b',
	BOOT_ACPI = 'a',
	BOOT_EFI = 'e',
	BOOT_CF9_FORCE = 'p',
	BOOT_CF9_SAFE = 'q',
};

/* What the reboot notifiers are told. */
#define SYS_DOWN	0x0001	/* restart */
#define SYS_RESTART	SYS_DOWN
#define SYS_HALT	0x0002
#define SYS_POWER_OFF	0x0003

struct notifier_block;
struct pt_regs;
struct pid;

KOVRA_BEGIN_DECLS
extern enum reboot_mode reboot_mode;
extern enum reboot_type reboot_type;
/* 1 until "reboot=" is given: the architecture's quirks may choose. */
extern int reboot_default;
extern int reboot_cpu;
/* Set by "reboot=force": restart without stopping the other CPUs. */
extern int reboot_force;
/* Ctrl-Alt-Del restarts at once (1) or signals cad_pid (0). */
extern int C_A_D;
extern struct pid *cad_pid;
/* The platform's power-off routine and its preparation, if any. */
extern void (*pm_power_off)(void);
extern void (*pm_power_off_prepare)(void);
extern char poweroff_cmd[256];

int register_reboot_notifier(struct notifier_block *nb);
int unregister_reboot_notifier(struct notifier_block *nb);
int register_restart_handler(struct notifier_block *nb);
int unregister_restart_handler(struct notifier_block *nb);
void do_kernel_restart(char *cmd);

void kernel_restart_prepare(char *cmd);
void kernel_restart(char *cmd);
void kernel_halt(void);
void kernel_power_off(void);
/* Restarts at once, without notifiers or device shutdown (panic, SysRq). */
void emergency_restart(void);
void migrate_to_reboot_cpu(void);
void ctrl_alt_del(void);
void orderly_poweroff(bool force);
void orderly_reboot(void);
long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg);

/* The machine's own operations. */
void machine_restart(char *cmd);
void machine_halt(void);
void machine_power_off(void);
void machine_shutdown(void);
void machine_emergency_restart(void);
void machine_crash_shutdown(struct pt_regs *regs);
KOVRA_END_DECLS

#endif
