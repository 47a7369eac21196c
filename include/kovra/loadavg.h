/* Load averages are fixed point with FSHIFT fractional bits. */
#ifndef KOVRA_LOADAVG_H
#define KOVRA_LOADAVG_H

#define FSHIFT  11
#define FIXED_1 (1UL << FSHIFT)

/* Integer part and two decimals of a fixed-point load; round first by
 * adding FIXED_1 / 200. */
#define LOAD_INT(x)  ((x) >> FSHIFT)
#define LOAD_FRAC(x) LOAD_INT(((x) & (FIXED_1 - 1)) * 100)

#endif
