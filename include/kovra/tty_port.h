/* Terminal ports: the driver-owned, lasting side of one terminal line,
 * with the open, close and hang-up logic serial-like drivers share. */
#ifndef KOVRA_TTY_PORT_H
#define KOVRA_TTY_PORT_H

#include <kovra/types.h>
#include <kovra/spinlock.h>
#include <kovra/mutex.h>
#include <kovra/wait.h>
#include <kovra/kref.h>
#include <kovra/bitops.h>
#include <kovra/tty_buffer.h>

struct tty_port;
struct tty_struct;
struct tty_driver;
struct file;
struct device;
struct attribute_group;

/* Hardware hooks of a port; every slot may be null. */
struct tty_port_operations {
	int (*carrier_raised)(struct tty_port *port);
	void (*dtr_rts)(struct tty_port *port, int raise);
	void (*shutdown)(struct tty_port *port);
	int (*activate)(struct tty_port *port, struct tty_struct *tty);
	void (*destruct)(struct tty_port *port);
};

/* tty_port.iflags (bit numbers) */
#define TTYPORT_INITIALIZED	0
#define TTYPORT_SUSPENDED	1
#define TTYPORT_ACTIVE		2

/* tty_port.flags: an open interrupted by a hang-up fails with EAGAIN. */
#define TTYPORT_HUP_NOTIFY	0x1

/* closing_wait: do not wait for output at the last close. */
#define TTYPORT_CLOSING_WAIT_NONE	65535

struct tty_port {
	struct tty_bufhead buf;
	struct tty_struct *tty;		/* counted; under lock */
	struct tty_struct *itty;	/* where the flip work delivers; not counted */
	const struct tty_port_operations *ops;
	spinlock_t lock;		/* count, blocked_open, tty */
	int blocked_open;
	int count;
	wait_queue_head_t open_wait;
	wait_queue_head_t delta_msr_wait;
	unsigned long flags;
	unsigned long iflags;		/* TTYPORT_* bits */
	unsigned char console : 1;
	unsigned char low_latency : 1;
	struct mutex mutex;		/* activation and shutdown */
	struct mutex buf_mutex;		/* xmit_buf */
	unsigned char *xmit_buf;
	unsigned int close_delay;	/* jiffies */
	unsigned int closing_wait;	/* jiffies */
	int drain_delay;		/* characters */
	struct kref kref;
};

KOVRA_BEGIN_DECLS
void tty_port_init(struct tty_port *port);
void tty_port_link_device(struct tty_port *port, struct tty_driver *driver, unsigned index);
struct device *tty_port_register_device(struct tty_port *port, struct tty_driver *driver,
					unsigned index, struct device *device);
struct device *tty_port_register_device_attr(struct tty_port *port, struct tty_driver *driver,
					     unsigned index, struct device *device,
					     void *drvdata,
					     const struct attribute_group **attr_grp);
int tty_port_install(struct tty_port *port, struct tty_driver *driver, struct tty_struct *tty);
int tty_port_alloc_xmit_buf(struct tty_port *port);
void tty_port_free_xmit_buf(struct tty_port *port);
void tty_port_destroy(struct tty_port *port);
void tty_port_put(struct tty_port *port);
void tty_port_tty_set(struct tty_port *port, struct tty_struct *tty);
struct tty_struct *tty_port_tty_get(struct tty_port *port);
int tty_port_carrier_raised(struct tty_port *port);
void tty_port_raise_dtr_rts(struct tty_port *port);
void tty_port_lower_dtr_rts(struct tty_port *port);
void tty_port_tty_hangup(struct tty_port *port, bool check_clocal);
void tty_port_tty_wakeup(struct tty_port *port);
int tty_port_open(struct tty_port *port, struct tty_struct *tty, struct file *filp);
void tty_port_close(struct tty_port *port, struct tty_struct *tty, struct file *filp);
int tty_port_close_start(struct tty_port *port, struct tty_struct *tty, struct file *filp);
void tty_port_close_end(struct tty_port *port, struct tty_struct *tty);
void tty_port_shutdown(struct tty_port *port, struct tty_struct *tty);
void tty_port_hangup(struct tty_port *port);
int tty_port_block_til_ready(struct tty_port *port, struct tty_struct *tty, struct file *filp);
/* Drain time of the last close, in jiffies, for drain_delay characters
 * at baud bits per second. */
unsigned long tty_port_drain_jiffies(int drain_delay, unsigned int baud);

static inline bool tty_port_initialized(struct tty_port *port)
{
	return test_bit(TTYPORT_INITIALIZED, &port->iflags);
}

static inline bool tty_port_active(struct tty_port *port)
{
	return test_bit(TTYPORT_ACTIVE, &port->iflags);
}
KOVRA_END_DECLS

#endif
