/* The vDSO image tool: reads a linked vDSO (with its symbol table) and
 * describes the image the kernel embeds: where its alternatives table lies
 * and the offsets of the symbols the kernel needs. */
#ifndef TOOLS_VDSO2C_H
#define TOOLS_VDSO2C_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* The symbols the kernel reads from an image, in the order of the
 * vdso_image record's fields. */
enum vdso2c_sym {
	SYM_VVAR_START,
	SYM_VVAR_PAGE,
	SYM_HPET_PAGE,
	SYM_PVCLOCK_PAGE,
	SYM_VDSO32_NOTE_MASK,
	SYM_KERNEL_SIGRETURN,
	SYM_KERNEL_RT_SIGRETURN,
	SYM_KERNEL_VSYSCALL,
	SYM_INT80_LANDING_PAD,
	NR_VDSO2C_SYMS,
};

struct vdso2c_info {
	bool is64;
	uint64_t alt, alt_len;
	int64_t syms[NR_VDSO2C_SYMS];	/* 0 when the image lacks one */
};

/* The symbols' names as the linker script and sources spell them, and
 * their field names in the record. */
extern const char *const vdso2c_sym_names[NR_VDSO2C_SYMS];
extern const char *const vdso2c_field_names[NR_VDSO2C_SYMS];

/* Parses a linked image; false with *err set when it is not one the
 * kernel can map (not a little-endian x86 ELF shared object, dynamic
 * relocations, no vvar area below the text, a load segment not at 0). */
bool vdso2c_parse(const std::vector<uint8_t> &elf, vdso2c_info *info, std::string *err);

/* The C++ source that embeds the stripped image as the record `name`. */
std::string vdso2c_emit(const std::vector<uint8_t> &stripped, const vdso2c_info &info,
			const std::string &name);

#endif
