/* Host tests: the image's assembly routines as their host build exports
 * them (SYM_FUNC_START under KOVRA_HOST names each one kovra_host_NAME, so
 * that it does not collide with the C library), and the bounds of the
 * test program's own exception table, which the linker provides. */
#ifndef HOST_ASM_H
#define HOST_ASM_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
void *kovra_host_memcpy(void *, const void *, size_t);
void *kovra_host___memcpy(void *, const void *, size_t);
void *kovra_host_memcpy_orig(void *, const void *, size_t);
void *kovra_host_memcpy_erms(void *, const void *, size_t);
int kovra_host_memcpy_mcsafe_unrolled(void *, const void *, size_t);
void *kovra_host_memmove(void *, const void *, size_t);
void *kovra_host___memmove(void *, const void *, size_t);
void *kovra_host_memset(void *, int, size_t);
void *kovra_host___memset(void *, int, size_t);
void *kovra_host_memset_orig(void *, int, size_t);
void *kovra_host_memset_erms(void *, int, size_t);
void kovra_host_clear_page(void *);
void kovra_host_clear_page_orig(void *);
void kovra_host_clear_page_c_e(void *);
void kovra_host_copy_page(void *, void *);
void kovra_host_copy_page_regs(void *, void *);
void kovra_host___iowrite32_copy(void *, const void *, size_t);
int kovra_host_rdmsr_safe_regs(uint32_t regs[8]);
int kovra_host_wrmsr_safe_regs(uint32_t regs[8]);

extern const int32_t __start___ex_table[], __stop___ex_table[];

/* The real-mode trampoline blob and its relocation list, assembled for
 * the host under their own names (data, not code). */
extern unsigned char real_mode_blob[], real_mode_blob_end[];
extern const uint32_t real_mode_relocs[];
}

#endif
