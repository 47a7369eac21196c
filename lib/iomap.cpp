/*
 * I/O cookies: one kind of address for ports and memory-mapped registers.
 * Cookies above 0x10000 and below 0x40000 are ports (the low 16 bits),
 * those at or above 0x40000 are virtual addresses; anything lower is an
 * error, reported a limited number of times.  Also the mapping of PCI
 * BARs to cookies, fixed-width copies from and to I/O memory, and the
 * signature check of ROM probes.
 */
#include <kovra/iomap.h>
#include <kovra/pci.h>
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/export.h>
#include <asm/io.h>

KOVRA_BEGIN_DECLS

static void bad_io_access(unsigned long port, const char *access)
{
	/* racing reporters may spend the budget a little unevenly */
	static int count = 10;

	if (count) {
		count--;
		WARN(1, KERN_ERR "Bad IO access at port %#lx (%s)\n", port, access);
	}
}

/* Runs `pio` for a port cookie, `mmio` for a mapped register, and reports
 * anything else as `bad`. */
#define IO_COND(addr, is_pio, is_mmio, bad)                                  \
	do {                                                                 \
		unsigned long port = (unsigned long)(addr);                  \
		if (port >= PIO_RESERVED) {                                  \
			is_mmio;                                             \
		} else if (port > PIO_OFFSET) {                              \
			port &= PIO_MASK;                                    \
			is_pio;                                              \
		} else {                                                     \
			bad_io_access(port, #bad);                           \
		}                                                            \
	} while (0)

static inline u16 swab16_(u16 v) { return __builtin_bswap16(v); }
static inline u32 swab32_(u32 v) { return __builtin_bswap32(v); }

unsigned int ioread8(void __iomem *addr)
{
	IO_COND(addr, return inb(port), return readb(addr), return inb(port));
	return 0xff;
}
EXPORT_SYMBOL(ioread8);

unsigned int ioread16(void __iomem *addr)
{
	IO_COND(addr, return inw(port), return readw(addr), return inw(port));
	return 0xffff;
}
EXPORT_SYMBOL(ioread16);

unsigned int ioread16be(void __iomem *addr)
{
	IO_COND(addr, return swab16_(inw(port)), return swab16_(readw(addr)),
		return pio_read16be(port));
	return 0xffff;
}
EXPORT_SYMBOL(ioread16be);

unsigned int ioread32(void __iomem *addr)
{
	IO_COND(addr, return inl(port), return readl(addr), return inl(port));
	return 0xffffffff;
}
EXPORT_SYMBOL(ioread32);

unsigned int ioread32be(void __iomem *addr)
{
	IO_COND(addr, return swab32_(inl(port)), return swab32_(readl(addr)),
		return pio_read32be(port));
	return 0xffffffff;
}
EXPORT_SYMBOL(ioread32be);

void iowrite8(u8 val, void __iomem *addr)
{
	IO_COND(addr, outb(val, port), writeb(val, addr), outb(val,port));
}
EXPORT_SYMBOL(iowrite8);

void iowrite16(u16 val, void __iomem *addr)
{
	IO_COND(addr, outw(val, port), writew(val, addr), outw(val,port));
}
EXPORT_SYMBOL(iowrite16);

void iowrite16be(u16 val, void __iomem *addr)
{
	IO_COND(addr, outw(swab16_(val), port), writew(swab16_(val), addr),
		pio_write16be(val,port));
}
EXPORT_SYMBOL(iowrite16be);

void iowrite32(u32 val, void __iomem *addr)
{
	IO_COND(addr, outl(val, port), writel(val, addr), outl(val,port));
}
EXPORT_SYMBOL(iowrite32);

void iowrite32be(u32 val, void __iomem *addr)
{
	IO_COND(addr, outl(swab32_(val), port), writel(swab32_(val), addr),
		pio_write32be(val,port));
}
EXPORT_SYMBOL(iowrite32be);

/* The string instructions: count items between one port and memory. */
static inline void insb_(unsigned long port, void *dst, unsigned long count)
{
	__asm__ __volatile__("rep insb" : "+D"(dst), "+c"(count) : "d"((u16)port) : "memory");
}
static inline void insw_(unsigned long port, void *dst, unsigned long count)
{
	__asm__ __volatile__("rep insw" : "+D"(dst), "+c"(count) : "d"((u16)port) : "memory");
}
static inline void insl_(unsigned long port, void *dst, unsigned long count)
{
	__asm__ __volatile__("rep insl" : "+D"(dst), "+c"(count) : "d"((u16)port) : "memory");
}
static inline void outsb_(unsigned long port, const void *src, unsigned long count)
{
	__asm__ __volatile__("rep outsb" : "+S"(src), "+c"(count) : "d"((u16)port) : "memory");
}
static inline void outsw_(unsigned long port, const void *src, unsigned long count)
{
	__asm__ __volatile__("rep outsw" : "+S"(src), "+c"(count) : "d"((u16)port) : "memory");
}
static inline void outsl_(unsigned long port, const void *src, unsigned long count)
{
	__asm__ __volatile__("rep outsl" : "+S"(src), "+c"(count) : "d"((u16)port) : "memory");
}

/* The same register count times, through the buffer, in device order. */
extern "C++" {
template <typename T>
static inline void mmio_read_rep(const volatile void *addr, void *dst, unsigned long count)
{
	T *d = (T *)dst;

	while (count--)
		*d++ = *(const volatile T *)addr;
}

template <typename T>
static inline void mmio_write_rep(volatile void *addr, const void *src, unsigned long count)
{
	const T *s = (const T *)src;

	while (count--)
		*(volatile T *)addr = *s++;
}
}

void ioread8_rep(void __iomem *addr, void *dst, unsigned long count)
{
	IO_COND(addr, insb_(port, dst, count), mmio_read_rep<u8>(addr, dst, count),
		insb(port,dst,count));
}
EXPORT_SYMBOL(ioread8_rep);

void ioread16_rep(void __iomem *addr, void *dst, unsigned long count)
{
	IO_COND(addr, insw_(port, dst, count), mmio_read_rep<u16>(addr, dst, count),
		insw(port,dst,count));
}
EXPORT_SYMBOL(ioread16_rep);

void ioread32_rep(void __iomem *addr, void *dst, unsigned long count)
{
	IO_COND(addr, insl_(port, dst, count), mmio_read_rep<u32>(addr, dst, count),
		insl(port,dst,count));
}
EXPORT_SYMBOL(ioread32_rep);

void iowrite8_rep(void __iomem *addr, const void *src, unsigned long count)
{
	IO_COND(addr, outsb_(port, src, count), mmio_write_rep<u8>(addr, src, count),
		outsb(port, src, count));
}
EXPORT_SYMBOL(iowrite8_rep);

void iowrite16_rep(void __iomem *addr, const void *src, unsigned long count)
{
	IO_COND(addr, outsw_(port, src, count), mmio_write_rep<u16>(addr, src, count),
		outsw(port, src, count));
}
EXPORT_SYMBOL(iowrite16_rep);

void iowrite32_rep(void __iomem *addr, const void *src, unsigned long count)
{
	IO_COND(addr, outsl_(port, src, count), mmio_write_rep<u32>(addr, src, count),
		outsl(port, src,count));
}
EXPORT_SYMBOL(iowrite32_rep);

void __iomem *ioport_map(unsigned long port, unsigned int nr)
{
	if (port > PIO_MASK)
		return NULL;
	return (void __iomem *)(unsigned long)(port + PIO_OFFSET);
}
EXPORT_SYMBOL(ioport_map);

void ioport_unmap(void __iomem *addr)
{
}
EXPORT_SYMBOL(ioport_unmap);

void pci_iounmap(struct pci_dev *dev, void __iomem *addr)
{
	IO_COND(addr, /* nothing */, iounmap(addr), );
}
EXPORT_SYMBOL(pci_iounmap);

/* A BAR's range from offset, at most maxlen bytes (0: all of it); false
 * when the BAR is unset or offset is past its end. */
static bool bar_range(struct pci_dev *dev, int bar, unsigned long offset, unsigned long maxlen,
		      resource_size_t *start, resource_size_t *len)
{
	*start = pci_resource_start(dev, bar);
	*len = *start ? pci_resource_end(dev, bar) - *start + 1 : 0;
	if (*len <= offset || !*start)
		return false;
	*len -= offset;
	*start += offset;
	if (maxlen && *len > maxlen)
		*len = maxlen;
	return true;
}

void __iomem *pci_iomap_range(struct pci_dev *dev, int bar, unsigned long offset,
			      unsigned long maxlen)
{
	resource_size_t start, len;
	unsigned long flags = pci_resource_flags(dev, bar);

	if (!bar_range(dev, bar, offset, maxlen, &start, &len))
		return NULL;
	if (flags & IORESOURCE_IO)
		return ioport_map(start, len);
	if (flags & IORESOURCE_MEM)
		return ioremap_nocache(start, len);
	return NULL;
}
EXPORT_SYMBOL(pci_iomap_range);

void __iomem *pci_iomap_wc_range(struct pci_dev *dev, int bar, unsigned long offset,
				 unsigned long maxlen)
{
	resource_size_t start, len;
	unsigned long flags = pci_resource_flags(dev, bar);

	/* write combining means nothing for ports */
	if (flags & IORESOURCE_IO)
		return NULL;
	if (!bar_range(dev, bar, offset, maxlen, &start, &len))
		return NULL;
	if (flags & IORESOURCE_MEM)
		return ioremap_wc(start, len);
	return NULL;
}
EXPORT_SYMBOL_GPL(pci_iomap_wc_range);

void __iomem *pci_iomap(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	return pci_iomap_range(dev, bar, 0, maxlen);
}
EXPORT_SYMBOL(pci_iomap);

void __iomem *pci_iomap_wc(struct pci_dev *dev, int bar, unsigned long maxlen)
{
	return pci_iomap_wc_range(dev, bar, 0, maxlen);
}
EXPORT_SYMBOL_GPL(pci_iomap_wc);

void __ioread32_copy(void *to, const void __iomem *from, size_t count)
{
	u32 *dst = (u32 *)to;
	const volatile u32 __iomem *src = (const volatile u32 *)from;
	const volatile u32 __iomem *end = src + count;

	while (src < end)
		*dst++ = readl(src++);
}
EXPORT_SYMBOL_GPL(__ioread32_copy);

void __iowrite64_copy(void __iomem *to, const void *from, size_t count)
{
	volatile u64 __iomem *dst = (volatile u64 *)to;
	const u64 *src = (const u64 *)from;
	const u64 *end = src + count;

	while (src < end)
		writeq(*src++, dst++);
}
EXPORT_SYMBOL_GPL(__iowrite64_copy);

int check_signature(const volatile void __iomem *io_addr, const unsigned char *signature, int length)
{
	const volatile u8 *p = (const volatile u8 *)io_addr;

	while (length--) {
		if (readb(p) != *signature)
			return 0;
		p++;
		signature++;
	}
	return 1;
}
EXPORT_SYMBOL(check_signature);

KOVRA_END_DECLS
