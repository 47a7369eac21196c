/* Segment and gate descriptors, the GDT and the IDT. */
#ifndef ASM_DESC_H
#define ASM_DESC_H

#include <kovra/types.h>
#include <kovra/percpu.h>

#define GDT_ENTRIES 16
#define GDT_ENTRY_KERNEL32_CS 1
#define GDT_ENTRY_KERNEL_CS 2
#define GDT_ENTRY_KERNEL_DS 3
#define GDT_ENTRY_DEFAULT_USER32_CS 4
#define GDT_ENTRY_DEFAULT_USER_DS 5
#define GDT_ENTRY_DEFAULT_USER_CS 6
#define GDT_ENTRY_TSS 8
#define GDT_ENTRY_LDT 10
#define GDT_ENTRY_TLS_MIN 12
#define GDT_ENTRY_TLS_ENTRIES 3
#define GDT_ENTRY_PER_CPU 15

#define __KERNEL32_CS 0x08
#define __KERNEL_CS   0x10
#define __KERNEL_DS   0x18
#define __USER32_CS   0x23
#define __USER_DS     0x2b
#define __USER_CS     0x33
#define __PER_CPU_SEG 0x7b

/* System descriptor types; LDT and TSS descriptors take two slots. */
#define DESC_LDT	2
#define DESC_TSS	9
/* A code or data segment descriptor (the S bit), one slot. */
#define DESCTYPE_S	0x10

struct desc_struct {
	u64 raw;
};

/* A segment descriptor's 32-bit base: bits 16-39 and 56-63. */
static inline unsigned long get_desc_base(const struct desc_struct *desc)
{
	return ((desc->raw >> 16) & 0xffffff) | ((desc->raw >> 32) & 0xff000000);
}

/* The default operand size bit (D/B) of a segment descriptor. */
static inline bool desc_is_32bit(const struct desc_struct *desc)
{
	return (desc->raw >> 54) & 1;
}

struct gdt_page {
	struct desc_struct gdt[GDT_ENTRIES];
} __aligned(4096);

KOVRA_BEGIN_DECLS
DECLARE_PER_CPU_PAGE_ALIGNED(struct gdt_page, gdt_page);
KOVRA_END_DECLS

/* A 64-bit interrupt or trap gate. */
struct gate_struct64 {
	u16 offset_low;
	u16 segment;
	unsigned ist : 3, zero0 : 5, type : 5, dpl : 2, p : 1;
	u16 offset_middle;
	u32 offset_high;
	u32 zero1;
} __packed;
static_assert(sizeof(struct gate_struct64) == 16);
typedef struct gate_struct64 gate_desc;

#define GATE_INTERRUPT 0xe
#define GATE_TRAP      0xf

struct desc_ptr {
	unsigned short size;
	unsigned long address;
} __packed;

#define IDT_ENTRIES 256

KOVRA_BEGIN_DECLS
extern gate_desc idt_table[IDT_ENTRIES];
extern gate_desc trace_idt_table[IDT_ENTRIES];
extern struct desc_ptr idt_descr;
KOVRA_END_DECLS

static inline void pack_gate(gate_desc *g, unsigned type, unsigned long func, unsigned dpl,
			     unsigned ist, unsigned seg)
{
	g->offset_low = (u16)func;
	g->segment = (u16)seg;
	g->ist = ist & 7;
	g->zero0 = 0;
	g->type = type;
	g->dpl = dpl;
	g->p = 1;
	g->offset_middle = (u16)(func >> 16);
	g->offset_high = (u32)(func >> 32);
	g->zero1 = 0;
}

static inline void native_write_idt_entry(gate_desc *idt, int entry, const gate_desc *gate)
{
	idt[entry] = *gate;
}

static inline void native_load_idt(const struct desc_ptr *dtr)
{
	__asm__ __volatile__("lidt %0" :: "m"(*dtr));
}

static inline void native_load_gdt(const struct desc_ptr *dtr)
{
	__asm__ __volatile__("lgdt %0" :: "m"(*dtr));
}

#endif
