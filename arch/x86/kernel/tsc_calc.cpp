/* The TSC calibration's arithmetic, kept apart from the ports and
 * registers it is applied to. */
#include <asm/tsc.h>
#include <kovra/kernel.h>
#include <limits.h>
#include <kovra/acpi_pmtmr.h>

KOVRA_BEGIN_DECLS


const struct freq_desc freq_desc_tables[6] = {
	{ 6, 0x27, 0, { 0, 0, 0, 0, 0, 99840, 0, 83200 } },
	{ 6, 0x35, 0, { 0, 133200, 0, 0, 0, 99840, 0, 83200 } },
	{ 6, 0x4A, 1, { 0, 100000, 133300, 0, 0, 0, 0, 0 } },
	{ 6, 0x37, 1, { 83300, 100000, 133300, 116700, 80000, 0, 0, 0 } },
	{ 6, 0x5A, 1, { 83300, 100000, 133300, 100000, 0, 0, 0, 0 } },
	{ 6, 0x4C, 1, { 83300, 100000, 133300, 116700, 80000, 93300, 90000, 88900, 87500 } },
};

unsigned long tsc_reconcile_cpu_khz(unsigned long cpu, unsigned long tsc)
{
	if (!tsc)
		return cpu;
	unsigned long diff = cpu > tsc ? cpu - tsc : tsc - cpu;
	if (diff * 10 > tsc)
		return tsc;
	return cpu;
}

void cyc2ns_data_set(struct cyc2ns_data *d, u32 mul, u32 shift, u64 tsc_now, u64 ns_now)
{
	/* The reader's shift must stay below 32 so the fast path's shifted
	 * product fits the scheme. */
	if (shift == 32) {
		shift = 31;
		mul >>= 1;
	}
	d->cyc2ns_mul = mul;
	d->cyc2ns_shift = shift;
	d->cyc2ns_offset = 0;
	d->cyc2ns_offset = ns_now - cyc2ns_apply(d, tsc_now);
}

unsigned long tsc_calc_hpet_ref(u64 deltatsc, u64 hpet1, u64 hpet2, u32 period_fs)
{
	if (hpet2 < hpet1)
		hpet2 += 0x100000000ULL;
	hpet2 -= hpet1;
	u64 tmp = hpet2 * period_fs / 1000000;	/* ns */
	if (!tmp)
		return ULONG_MAX;
	return (unsigned long)(deltatsc / tmp);
}

unsigned long tsc_calc_pmtimer_ref(u64 deltatsc, u64 pm1, u64 pm2)
{
	if (!pm1 && !pm2)
		return ULONG_MAX;
	if (pm2 < pm1)
		pm2 += ACPI_PM_MASK + 1;
	pm2 -= pm1;
	u64 tmp = pm2 * 1000000000ULL / PMTMR_TICKS_PER_SEC;	/* ns */
	if (!tmp)
		return ULONG_MAX;
	return (unsigned long)(deltatsc / tmp);
}

unsigned long tsc_crystal_khz(unsigned int family, unsigned int model, u32 eax, u32 ebx, u32 ecx)
{
	if (!eax || !ebx)
		return 0;
	unsigned long crystal_khz = ecx / 1000;
	if (!crystal_khz && family == 6) {
		switch (model) {
		case 0x4E: case 0x5E: case 0x8E: case 0x9E:
			crystal_khz = 24000;
			break;
		case 0x55:
			crystal_khz = 25000;
			break;
		case 0x5C:
			crystal_khz = 19200;
			break;
		default:
			break;
		}
	}
	return crystal_khz * ebx / eax;
}

const struct freq_desc *tsc_freq_desc(unsigned int family, unsigned int model)
{
	for (const struct freq_desc &d : freq_desc_tables)
		if (d.x86_family == family && d.x86_model == model)
			return &d;
	return nullptr;
}

u64 art_to_tsc_cycles(u64 art, u32 numerator, u32 denominator, u64 offset)
{
	u64 q = art / denominator;
	u64 r = art % denominator;
	return q * numerator + (r * numerator) / denominator + offset;
}

KOVRA_END_DECLS
