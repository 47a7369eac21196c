/* Host stand-ins for the legacy BIOS pieces: a fault-tolerant read that
 * fails inside a chosen window of the fake physical memory, a CMOS memory
 * of 128 bytes behind the clock's lock, the boot-flag index and the
 * platform's legacy features. */
#include <kovra/errno.h>
#include <kovra/spinlock.h>
#include <asm/mc146818rtc.h>
#include <asm/page.h>
#include <asm/x86_init.h>
#include <string.h>

namespace kovra {

/* Physical [lo, hi) reads as unmapped. */
unsigned long host_probe_fault_lo, host_probe_fault_hi;
unsigned char host_cmos[128];
int host_cmos_writes;

long __probe_kernel_read(void *dst, const void *src, size_t size)
{
	unsigned long pa = (unsigned long)src - page_offset_base;

	if (pa < host_probe_fault_hi && pa + size > host_probe_fault_lo)
		return -EFAULT;
	memcpy(dst, src, size);
	return 0;
}

DEFINE_SPINLOCK(rtc_lock);

unsigned char rtc_cmos_read(unsigned char addr)
{
	return host_cmos[addr & 127];
}

void rtc_cmos_write(unsigned char val, unsigned char addr)
{
	host_cmos[addr & 127] = val;
	host_cmos_writes++;
}

int sbf_port = -1;
struct x86_platform_ops x86_platform;

} // namespace kovra
