/* Serial ports as user programs see them: the serial-info, interrupt
 * counter and RS-485 records, the serial ioctls, the port types and I/O
 * access methods. */
#ifndef _UAPI_KOVRA_SERIAL_H
#define _UAPI_KOVRA_SERIAL_H

#include <uapi/kovra/ioctls.h>

/* 72 bytes on x86-64. */
struct serial_struct {
	int type;
	int line;
	unsigned int port;
	int irq;
	int flags;
	int xmit_fifo_size;
	int custom_divisor;
	int baud_base;
	unsigned short close_delay;	/* hundredths of a second */
	signed char io_type;
	char reserved_char;
	int hub6;
	unsigned short closing_wait;	/* hundredths of a second, 0xffff: no wait */
	unsigned short closing_wait2;
	unsigned char *iomem_base;
	unsigned short iomem_reg_shift;
	unsigned int port_high;
	unsigned long iomap_base;
};

/* 32 bytes. */
struct serial_rs485 {
	unsigned int flags;
	unsigned int delay_rts_before_send;	/* milliseconds */
	unsigned int delay_rts_after_send;	/* milliseconds */
	unsigned int padding[5];
};

#define SER_RS485_ENABLED		1
#define SER_RS485_RTS_ON_SEND		2
#define SER_RS485_RTS_AFTER_SEND	4
#define SER_RS485_RX_DURING_TX		16

#define CLOSING_WAIT_NONE	0xffff

/* I/O access methods (serial_struct.io_type). */
#define IOTYPE_PORT	0
#define IOTYPE_HUB6	1
#define IOTYPE_MEM	2
#define IOTYPE_MEM32	3
#define IOTYPE_AU	4
#define IOTYPE_TSI	5
#define IOTYPE_MEM32BE	6
#define IOTYPE_MEM16	7

/* UART types (serial_struct.type). */
#define PORT_UNKNOWN	0
#define PORT_8250	1
#define PORT_16450	2
#define PORT_16550	3
#define PORT_16550A	4
#define PORT_CIRRUS	5
#define PORT_16650	6
#define PORT_16650V2	7
#define PORT_16750	8
#define PORT_STARTECH	9
#define PORT_16C950	10
#define PORT_16654	11
#define PORT_16850	12
#define PORT_RSA	13
#define PORT_NS16550A	14
#define PORT_XSCALE	15
#define PORT_OCTEON	17
#define PORT_AR7	18
#define PORT_U6_16550A	19
#define PORT_TEGRA	20
#define PORT_XR17D15X	21
#define PORT_LPC3220	22
#define PORT_8250_CIR	23
#define PORT_XR17V35X	24
#define PORT_BRCM_TRUMANAGE	25
#define PORT_ALTR_16550_F32	26
#define PORT_ALTR_16550_F64	27
#define PORT_ALTR_16550_F128	28
#define PORT_RT2880	29
#define PORT_16550A_FSL64	30
#define PORT_MAX_8250	30

/* Serial ioctls beyond the general terminal ones. */
#ifndef TIOCSERCONFIG
#define TIOCGRS485	0x542E
#define TIOCSRS485	0x542F
#define TIOCSERCONFIG	0x5453
#define TIOCSERGWILD	0x5454
#define TIOCSERSWILD	0x5455
#define TIOCSERGETLSR	0x5459
#endif

/* TIOCSERGETLSR and tx_empty: the transmitter is empty. */
#ifndef TIOCSER_TEMT
#define TIOCSER_TEMT	0x01
#endif

#ifdef __cplusplus
static_assert(sizeof(struct serial_struct) == 72, "serial_struct");
static_assert(__builtin_offsetof(struct serial_struct, close_delay) == 32, "close_delay");
static_assert(__builtin_offsetof(struct serial_struct, io_type) == 34, "io_type");
static_assert(__builtin_offsetof(struct serial_struct, hub6) == 36, "hub6");
static_assert(__builtin_offsetof(struct serial_struct, closing_wait) == 40, "closing_wait");
static_assert(__builtin_offsetof(struct serial_struct, iomem_base) == 48, "iomem_base");
static_assert(__builtin_offsetof(struct serial_struct, iomem_reg_shift) == 56, "reg_shift");
static_assert(__builtin_offsetof(struct serial_struct, port_high) == 60, "port_high");
static_assert(__builtin_offsetof(struct serial_struct, iomap_base) == 64, "iomap_base");
static_assert(sizeof(struct serial_rs485) == 32, "serial_rs485");
#endif

#endif
