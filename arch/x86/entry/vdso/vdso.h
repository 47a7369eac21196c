/* Shared by the vDSO images' sources: the vvar pages seen from the image's
 * own text, the system-call fallbacks and the alternatives table format
 * that the kernel patches at boot.  Compiled as user code (KOVRA_VDSO),
 * for 64-bit, x32 and 32-bit images. */
#ifndef VDSO_VDSO_H
#define VDSO_VDSO_H

#include <stdint.h>
#include <asm/vgtod.h>
#include <asm/cpufeatures.h>

#define notrace __attribute__((no_instrument_function))
#define __always_inline inline __attribute__((always_inline))

/* Defined by the linker script at fixed negative offsets from the text. */
extern char vvar_page[4096] __attribute__((visibility("hidden")));
extern char pvclock_page[4096] __attribute__((visibility("hidden")));

/* The user layouts: 32-bit fields for i386, 64-bit ones for 64-bit and
 * x32 programs. */
#ifdef __i386__
typedef int32_t vdso_long_t;
#else
typedef int64_t vdso_long_t;
#endif

struct vdso_timespec {
	vdso_long_t tv_sec;
	vdso_long_t tv_nsec;
};

struct vdso_timeval {
	vdso_long_t tv_sec;
	vdso_long_t tv_usec;
};

struct vdso_timezone {
	int tz_minuteswest;
	int tz_dsttime;
};

static __always_inline const volatile struct vsyscall_gtod_data *vdso_gtod(void)
{
	return (const volatile struct vsyscall_gtod_data *)(vvar_page + VVAR_GTOD_OFFSET);
}

/* One alternatives entry for a site of site_len no-operation bytes (label
 * 661 in front of them): the site and its replacement are relative to
 * their fields; the kernel applies the table in order at boot. */
#define VDSO_STR_1(x) #x
#define VDSO_STR(x) VDSO_STR_1(x)
#define VDSO_ALTERNATIVE(site_len, repl, feature)				\
	".pushsection .altinstructions, \"a\"\n"				\
	" .long 661b - .\n"							\
	" .long 663f - .\n"							\
	" .word " VDSO_STR(feature) "\n"							\
	" .byte " #site_len "\n"						\
	" .byte 664f - 663f\n"							\
	" .byte " #site_len "\n"						\
	".popsection\n"								\
	".pushsection .altinstr_replacement, \"ax\"\n"				\
	"663:\n\t" repl "\n664:\n"						\
	".popsection\n"

#endif
