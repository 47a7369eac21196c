/* Architecture start-up state shared by the entry code and setup_arch. */
#ifndef ASM_SETUP_H
#define ASM_SETUP_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>
#include <asm/bootparam.h>

struct desc_ptr;

KOVRA_BEGIN_DECLS
extern struct boot_params boot_params;
extern struct screen_info screen_info;
extern unsigned long _brk_start, _brk_end;
extern int bootloader_type, bootloader_version;
extern unsigned long max_pfn, max_low_pfn, max_pfn_mapped, max_possible_pfn, min_low_pfn;
extern void *high_memory;
extern unsigned long mmu_cr4_features;
extern u32 reserve_low;
extern u64 relocated_ramdisk;
extern unsigned long initrd_start, initrd_end;
extern int initrd_below_start_ok;
extern char *saved_command_line;

void x86_64_start_reservations(char *real_mode_data) __noreturn;
void x86_early_init_platform_quirks(void);
void copy_bootdata(char *real_mode_data);
void reset_early_page_tables(void);
int early_make_pgtable(unsigned long address);
void sanitize_boot_params(struct boot_params *bp);
void *extend_brk(size_t size, size_t align);
void reserve_standard_io_resources(void);
int cmdline_find_option_bool(const char *cmdline, const char *option);
unsigned long kaslr_get_random_long(const char *purpose);
void load_ucode_bsp(void);
extern int early_recursion_flag;
/* The real-mode trampoline's CR4 word, null without a trampoline. */
extern u32 *trampoline_cr4_features;
extern pgd_t trampoline_pgd_entry;
/* Where a secondary processor goes once the trampoline reached 64-bit
 * mode, and what it loads there: its stack, its first C function, its GS
 * base (the per-CPU offset) and its GDT (head_64.S). */
void secondary_startup_64(void);
void start_cpu0(void);
extern unsigned long initial_code;
extern unsigned long initial_gs;
extern unsigned long initial_stack;
extern struct desc_ptr early_gdt_descr;

/* The start-up state that the 64-bit entry code (head_64.S) keeps: the
 * page tables built on demand before the direct map exists, the flags of
 * their large pages, the early exception stubs and the C entry point. */
#define EARLY_DYNAMIC_PAGE_TABLES 64
extern u64 early_dynamic_pgts[EARLY_DYNAMIC_PAGE_TABLES][512];
extern unsigned int next_early_pgt;
extern u64 early_pmd_flags;
extern const char early_idt_handler_array[32][9];
asmlinkage void x86_64_start_kernel(char *real_mode_data);
KOVRA_END_DECLS

/* Space in the brk area that a component needs, reserved at link time. */
#define RESERVE_BRK(name, sz)                                             \
	__asm__(".pushsection .brk_reservation,\"aw\",@nobits\n"          \
		".brk." #name ":\n"                                       \
		".skip " __stringify(sz) "\n"                             \
		".size .brk." #name ", " __stringify(sz) "\n"             \
		".popsection")

#endif
