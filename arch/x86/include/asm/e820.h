/* The firmware memory map: the working map, the map as the firmware gave
 * it, and the operations start-up code uses to edit and publish them.
 * The entry and map layouts themselves are those of the boot parameter
 * block (asm/bootparam.h). */
#ifndef ASM_E820_H
#define ASM_E820_H

#include <kovra/types.h>
#include <asm/bootparam.h>

/* Highest page frame the architecture can address (46 physical bits). */
#define MAX_ARCH_PFN 0x400000000UL

/* The map occupies 4 bytes of count and 20 per entry, packed. */
static_assert(sizeof(struct e820map) == 4 + 20 * E820_X_MAX);
static_assert(__builtin_offsetof(struct e820entry, size) == 8);
static_assert(__builtin_offsetof(struct e820entry, type) == 16);
static_assert(__builtin_offsetof(struct e820map, map) == 4);

KOVRA_BEGIN_DECLS
/* Both point at start-up tables until e820_reallocate_tables moves them
 * to the heap. */
extern struct e820map *e820;
extern struct e820map *e820_saved;
extern unsigned long pci_mem_start;
extern unsigned long saved_max_pfn;

int e820_any_mapped(u64 start, u64 end, unsigned int type);
int e820_all_mapped(u64 start, u64 end, unsigned int type);

void __e820_add_region(struct e820map *e820x, u64 start, u64 size, int type);
void e820_add_region(u64 start, u64 size, int type);
u64 __e820_update_range(struct e820map *e820x, u64 start, u64 size,
			unsigned int old_type, unsigned int new_type);
u64 e820_update_range(u64 start, u64 size, unsigned int old_type, unsigned int new_type);
u64 e820_remove_range(u64 start, u64 size, unsigned int old_type, int checktype);
void update_e820(void);

int sanitize_e820_map(struct e820entry *biosmap, int max_nr_map, u32 *pnr_map);

void e820_print_type(u32 type);
void e820_print_map(const char *who);
const char *e820_type_to_string(int e820_type);

unsigned long e820_end_of_ram_pfn(void);
unsigned long e820_end_of_low_ram_pfn(void);

int e820_search_gap(unsigned long *gapstart, unsigned long *gapsize,
		    unsigned long start_addr, unsigned long long end_addr);
void e820_setup_gap(void);

const char *default_machine_specific_memory_setup(void);
void setup_memory_map(void);
void parse_e820_ext(u64 phys_addr, u32 data_len);
void finish_e820_parsing(void);
void e820_check_user_map(u64 image_start, u64 image_end, bool (*ram_holds)(u64 phys));

u64 early_reserve_e820(u64 size, u64 align);
void memblock_x86_fill(void);
void memblock_find_dma_reserve(void);
void e820_reserve_resources(void);
void e820_reserve_resources_late(void);
void e820_mark_nosave_regions(unsigned long limit_pfn);
int e820_mark_nvs_memory(void);
void e820_reallocate_tables(void);

int parse_memopt(char *p);
int parse_memmap_opt(char *str);
KOVRA_END_DECLS

/* The end of the legacy ISA window below 1 MiB. */
#define ISA_END_ADDRESS 0x100000UL

#endif
