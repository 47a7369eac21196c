/* TTY layer and serial ports: the parts that are not built yet.
 *
 * Input auditing: not built yet; nothing is recorded.
 *
 * The console attribute: sysfs is not built, so nobody polls "active".
 *
 * The 8250 DMA unit, PNP ports, the Fintek extension and SysRq: see
 * below. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/tty.h>
#include <kovra/tty_flip.h>
#include <kovra/sched.h>
#include <kovra/serial_8250.h>
#include <kovra/sysrq.h>

KOVRA_BEGIN_DECLS

void console_sysfs_notify(void) {}

void tty_audit_tiocsti(struct tty_struct *tty, char ch) {}

void tty_audit_add_data(struct tty_struct *tty, const void *data, size_t size) {}

void tty_audit_push(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* The 8250 DMA unit: not built yet.  No port is given DMA state, so none
 * of these runs; a transfer that is asked for anyway does not start, and
 * the port falls back to its FIFO. */
int serial8250_tx_dma(struct uart_8250_port *p)
{
	return -ENODEV;
}

int serial8250_rx_dma(struct uart_8250_port *p)
{
	return -ENODEV;
}

void serial8250_rx_dma_flush(struct uart_8250_port *p) {}

int serial8250_request_dma(struct uart_8250_port *p)
{
	return -ENODEV;
}

void serial8250_release_dma(struct uart_8250_port *p) {}

/* 8250 PNP ports and the Fintek RS-485 extension: not built yet.  No PNP
 * port is found, and no 16550A is taken for a Fintek chip. */
int serial8250_pnp_init(void)
{
	return 0;
}

void serial8250_pnp_exit(void) {}

int fintek_8250_probe(struct uart_8250_port *uart)
{
	return -ENODEV;
}

/* Magic SysRq keys: not built yet.  A SysRq key from a serial break is
 * dropped; the mask of kernel.sysrq is kept, and a change of it has
 * nothing to switch. */
void handle_sysrq(int key) {}

/* The initial mask is kept for when SysRq exists; nothing to switch. */
int __sysrq_enabled = 438;

void sysrq_toggle_support(int enable_mask) {}

KOVRA_END_DECLS
