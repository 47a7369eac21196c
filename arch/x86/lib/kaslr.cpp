/* The early random source for address-layout randomisation: RDRAND when
 * present, the time-stamp counter, else the interval timer's count, mixed
 * with the image's own offset. */
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <asm/io.h>
#include <asm/page.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/special_insns.h>

#define I8254_PORT_CONTROL 0x43
#define I8254_PORT_COUNTER0 0x40
#define I8254_CMD_READBACK 0xc0
#define I8254_SELECT_COUNTER0 0x02
#define I8254_STATUS_NOTREADY 0x40

KOVRA_BEGIN_DECLS

static bool rdrand_long(unsigned long *v)
{
	for (int retry = 10; retry; retry--) {
		unsigned char ok;
		__asm__ __volatile__("rdrand %0; setc %1" : "=r"(*v), "=qm"(ok));
		if (ok)
			return true;
	}
	return false;
}

static inline u16 i8254(void)
{
	u16 status, timer;

	do {
		outb(I8254_CMD_READBACK | I8254_SELECT_COUNTER0, I8254_PORT_CONTROL);
		status = inb(I8254_PORT_COUNTER0);
		timer = inb(I8254_PORT_COUNTER0);
		timer |= inb(I8254_PORT_COUNTER0) << 8;
	} while (status & I8254_STATUS_NOTREADY);
	return timer;
}

unsigned long kaslr_get_random_long(const char *purpose)
{
	const unsigned long mix_const = 0x5d6008cbf3848dd3UL;
	unsigned long raw, random = kaslr_offset();
	bool use_i8254 = true;

	early_printk("%s KASLR using", purpose);

	if (cpuid_ecx(1) & (1u << 30)) {
		early_printk(" RDRAND");
		if (rdrand_long(&raw)) {
			random ^= raw;
			use_i8254 = false;
		}
	}

	if (cpuid_edx(1) & (1u << 4)) {
		early_printk(" RDTSC");
		raw = rdtsc();
		random ^= raw;
		use_i8254 = false;
	}

	if (use_i8254) {
		early_printk(" i8254");
		random ^= i8254();
	}

	/* Spread the bits over the whole word. */
	unsigned __int128 product = (unsigned __int128)random * mix_const;
	random = (unsigned long)product + (unsigned long)(product >> 64);

	early_printk("...\n");
	return random;
}

KOVRA_END_DECLS
