/*
 * The Simple Boot Flag: a CMOS byte, at the index the ACPI "BOOT" table
 * names, through which the operating system tells the firmware that the
 * last boot completed.  Bit 0: plug-and-play operating system; bit 1:
 * booting; bit 2: diagnostics; bits 3-6 reserved; bit 7 makes the parity
 * odd.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/printk.h>
#include <kovra/spinlock.h>
#include <asm/mc146818rtc.h>
#include <asm/acpi.h>

#define SBF_RESERVED 0x78
#define SBF_PNPOS    (1 << 0)
#define SBF_BOOTING  (1 << 1)
#define SBF_DIAG     (1 << 2)
#define SBF_PARITY   (1 << 7)

KOVRA_BEGIN_DECLS

static bool __init parity(u8 v)
{
	bool x = false;

	for (int i = 0; i < 8; i++) {
		x ^= v & 1;
		v >>= 1;
	}
	return x;
}

static void __init sbf_write(u8 v)
{
	unsigned long flags;

	v &= ~SBF_PARITY;
	if (!parity(v))
		v |= SBF_PARITY;

	printk(KERN_INFO "Simple Boot Flag at 0x%x set to 0x%x\n", sbf_port, v);

	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write(v, (unsigned char)sbf_port);
	spin_unlock_irqrestore(&rtc_lock, flags);
}

static u8 __init sbf_read(void)
{
	unsigned long flags;
	u8 v;

	spin_lock_irqsave(&rtc_lock, flags);
	v = rtc_cmos_read((unsigned char)sbf_port);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return v;
}

static bool __init sbf_value_valid(u8 v)
{
	return !(v & SBF_RESERVED) && parity(v);
}

/* The booting and diagnostics requests are the firmware's to make anew
 * at every boot: only the plug-and-play bit survives. */
int __init sbf_init(void)
{
	u8 v;

	if (sbf_port == -1)
		return 0;

	v = sbf_read();
	if (!sbf_value_valid(v))
		printk(KERN_WARNING "Simple Boot Flag value 0x%x read from CMOS RAM was invalid\n", v);

	v &= SBF_PNPOS;
	sbf_write(v);
	return 0;
}
arch_initcall(sbf_init);

KOVRA_END_DECLS
