/* Restarting the machine: not built yet.  An emergency restart hands the
 * log to the dumpers and resets through the chipset's reset control
 * register, then through the keyboard controller; QEMU started with
 * -no-reboot exits on either. */
#include <kovra/kernel.h>
#include <kovra/kmsg_dump.h>
#include <kovra/reboot.h>
#include <asm/io.h>
#include <asm/special_insns.h>

KOVRA_BEGIN_DECLS

void emergency_restart(void)
{
	kmsg_dump(KMSG_DUMP_EMERG);
	outb(0x06, 0xcf9);
	for (int i = 0; i < 0x10000; i++)
		cpu_relax();
	outb(0xfe, 0x64);
	for (int i = 0; i < 0x10000; i++)
		cpu_relax();
}

KOVRA_END_DECLS
