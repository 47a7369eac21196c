/* The ACPI power-management timer: a 24-bit counter at 3579545 Hz. */
#ifndef KOVRA_ACPI_PMTMR_H
#define KOVRA_ACPI_PMTMR_H

#include <kovra/types.h>

#define PMTMR_TICKS_PER_SEC	3579545
#define ACPI_PM_MASK		0xFFFFFFU

struct clocksource;

KOVRA_BEGIN_DECLS
extern int acpi_pm_good;
/* A counter read that three consecutive samples agree on. */
u32 acpi_pm_read_verified(void);
/* The verified read masked to 24 bits, 0 without a PM timer. */
u32 acpi_pm_read_early(void);
u64 acpi_pm_read(struct clocksource *cs);
u64 acpi_pm_read_slow(struct clocksource *cs);
/* Whether the middle of three samples is out of order (a read taken
 * while the unlatched counter rippled). */
bool acpi_pm_samples_disordered(u32 a, u32 b, u32 c);
/* One monotonicity step of the start-up check: 1 when value moved
 * forward from first (or wrapped below 0xFFF), 0 when equal, -1 when it
 * went backwards. */
int acpi_pm_step_ok(u64 first, u64 value);
KOVRA_END_DECLS

#endif
