/* The time record that the vDSO's clock functions read from the vvar page
 * without entering the kernel.  This header is also compiled into the vDSO
 * images (KOVRA_VDSO), 32-bit ones included, so every field has a fixed
 * width. */
#ifndef ASM_X86_VGTOD_H
#define ASM_X86_VGTOD_H

/* Where the record lies in the vvar page. */
#define VVAR_GTOD_OFFSET	128

#ifndef __ASSEMBLY__
#include <stdint.h>

#ifdef __cplusplus
#define VGTOD_ASSERT static_assert
#else
#define VGTOD_ASSERT _Static_assert
#endif

struct vsyscall_gtod_data {
	/* Odd while the kernel rewrites the record. */
	uint32_t seq;
	int32_t vclock_mode;
	uint64_t cycle_last;
	uint64_t mask;
	uint32_t mult;
	uint32_t shift;
	/* Nanoseconds are kept shifted left by shift. */
	uint64_t wall_time_snsec;
	uint64_t wall_time_sec;
	uint64_t monotonic_time_sec;
	uint64_t monotonic_time_snsec;
	uint64_t wall_time_coarse_sec;
	uint64_t wall_time_coarse_nsec;
	uint64_t monotonic_time_coarse_sec;
	uint64_t monotonic_time_coarse_nsec;
	int32_t tz_minuteswest;
	int32_t tz_dsttime;
};

VGTOD_ASSERT(sizeof(struct vsyscall_gtod_data) == 104, "vsyscall_gtod_data layout");
VGTOD_ASSERT(__builtin_offsetof(struct vsyscall_gtod_data, cycle_last) == 8, "cycle_last");
VGTOD_ASSERT(__builtin_offsetof(struct vsyscall_gtod_data, wall_time_snsec) == 32, "snsec");
VGTOD_ASSERT(__builtin_offsetof(struct vsyscall_gtod_data, monotonic_time_snsec) == 56,
	      "monotonic_time_snsec");
VGTOD_ASSERT(__builtin_offsetof(struct vsyscall_gtod_data, tz_minuteswest) == 96,
	      "tz_minuteswest");

/* The paravirtual clock record of one CPU, as the hypervisor writes it. */
struct pvclock_vcpu_time_info {
	uint32_t version;
	uint32_t pad0;
	uint64_t tsc_timestamp;
	uint64_t system_time;
	uint32_t tsc_to_system_mul;
	int8_t tsc_shift;
	uint8_t flags;
	uint8_t pad[2];
};

VGTOD_ASSERT(sizeof(struct pvclock_vcpu_time_info) == 32, "pvclock_vcpu_time_info layout");

#define PVCLOCK_TSC_STABLE_BIT	(1 << 0)
#endif

#if !defined(KOVRA_VDSO) && !defined(__ASSEMBLY__)
#include <kovra/types.h>

struct timekeeper;

KOVRA_BEGIN_DECLS
/* The kernel page mapped read-only as every vDSO's vvar page; the record
 * lies in it at VVAR_GTOD_OFFSET. */
extern u8 __vvar_page[4096];
extern struct vsyscall_gtod_data vsyscall_gtod_data;
/* One bit for every clock mode the record ever published. */
extern int vclocks_used;
/* The paravirtual clock record of CPU 0, null while that clock is not in
 * use. */
struct pvclock_vcpu_time_info *pvclock_pvti_cpu0_va(void);
KOVRA_END_DECLS
#endif

#endif
