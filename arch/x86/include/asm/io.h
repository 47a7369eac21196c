/* Port I/O, memory-mapped register access and the mappings of device
 * memory into the kernel. */
#ifndef ASM_IO_H
#define ASM_IO_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>

static inline void outb(u8 v, u16 port) { __asm__ __volatile__("outb %0, %1" :: "a"(v), "Nd"(port)); }
static inline void outw(u16 v, u16 port) { __asm__ __volatile__("outw %0, %1" :: "a"(v), "Nd"(port)); }
static inline void outl(u32 v, u16 port) { __asm__ __volatile__("outl %0, %1" :: "a"(v), "Nd"(port)); }
static inline u8 inb(u16 port) { u8 v; __asm__ __volatile__("inb %1, %0" : "=a"(v) : "Nd"(port)); return v; }
static inline u16 inw(u16 port) { u16 v; __asm__ __volatile__("inw %1, %0" : "=a"(v) : "Nd"(port)); return v; }
static inline u32 inl(u16 port) { u32 v; __asm__ __volatile__("inl %1, %0" : "=a"(v) : "Nd"(port)); return v; }

KOVRA_BEGIN_DECLS
void native_io_delay(void);
/* Copies count 32-bit words to device memory, one 32-bit store each, in
 * ascending order (register windows take data so). */
void __iowrite32_copy(void *to, const void *from, size_t count);
static inline void outb_p(u8 v, u16 port) { outb(v, port); native_io_delay(); }
static inline u8 inb_p(u16 port) { u8 v = inb(port); native_io_delay(); return v; }
KOVRA_END_DECLS

static inline u8 readb(const volatile void *a) { return *(const volatile u8 *)a; }
static inline u16 readw(const volatile void *a) { return *(const volatile u16 *)a; }
static inline u32 readl(const volatile void *a) { return *(const volatile u32 *)a; }
static inline u64 readq(const volatile void *a) { return *(const volatile u64 *)a; }
static inline void writeb(u8 v, volatile void *a) { *(volatile u8 *)a = v; }
static inline void writew(u16 v, volatile void *a) { *(volatile u16 *)a = v; }
static inline void writel(u32 v, volatile void *a) { *(volatile u32 *)a = v; }
static inline void writeq(u64 v, volatile void *a) { *(volatile u64 *)a = v; }

/*
 * Kernel mappings of physical ranges (device registers, firmware tables):
 * each returns the virtual address of phys_addr or null, with the cache
 * mode its name says, agreed with every other mapping of the range.
 */
KOVRA_BEGIN_DECLS
void *ioremap_nocache(resource_size_t phys_addr, unsigned long size);
void *ioremap_uc(resource_size_t phys_addr, unsigned long size);
void *ioremap_wc(resource_size_t phys_addr, unsigned long size);
void *ioremap_wt(resource_size_t phys_addr, unsigned long size);
void *ioremap_cache(resource_size_t phys_addr, unsigned long size);
/* The mode of prot_val's caching bits; its other bits are ignored. */
void *ioremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val);
void *__ioremap_caller(resource_size_t phys_addr, unsigned long size,
		       enum page_cache_mode pcm, const void *caller);
void iounmap(volatile void *addr);

/* The direct-map alias of [vaddr, vaddr + size) follows a mapping's mode. */
[[nodiscard]] int ioremap_change_attr(unsigned long vaddr, unsigned long size,
				      enum page_cache_mode pcm);

/* /dev/mem: a kernel pointer to phys and its release. */
void *xlate_dev_mem_ptr(phys_addr_t phys);
void unxlate_dev_mem_ptr(phys_addr_t phys, void *addr);

/* Kernel page-table entries for [addr, end) mapping phys_addr onwards;
 * 0 or -ENOMEM. */
[[nodiscard]] int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr,
				    pgprot_t prot);

/* Whether I/O mappings may use 1 GiB and 2 MiB entries. */
int arch_ioremap_pud_supported(void);
int arch_ioremap_pmd_supported(void);

/* The uncached kind is the plain one. */
static inline void *ioremap(resource_size_t offset, unsigned long size)
{
	return ioremap_nocache(offset, size);
}
KOVRA_END_DECLS

#endif
