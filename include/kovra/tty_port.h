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
	struct tty_struct *tty __guarded_by(lock);	/* counted */
	struct tty_struct *itty;	/* where the flip work delivers; not counted */
	const struct tty_port_operations *ops;
	/* Guards the open count, the blocked opens and the terminal; taken
	 * with interrupts off (drivers reach the terminal from their
	 * interrupt handlers), inside mutex. */
	spinlock_t lock __acquired_after(mutex);
	int blocked_open __guarded_by(lock);
	int count __guarded_by(lock);
	wait_queue_head_t open_wait;
	wait_queue_head_t delta_msr_wait;
	unsigned long flags;
	unsigned long iflags;		/* TTYPORT_* bits */
	unsigned char console : 1;
	unsigned char low_latency : 1;
	/* Serialises activation and shutdown; taken after the terminal's
	 * own lock (tty_lock) on open, close and hang-up. */
	struct mutex mutex;
	/* Guards the transmit buffer's allocation; taken on its own. */
	struct mutex buf_mutex;
	unsigned char *xmit_buf __guarded_by(buf_mutex);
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

/* The port's terminal without a reference and without the port's lock,
 * for a driver's paths that run only while the port is up (transmit,
 * interrupts, resume under the port's mutex): close and hang-up shut the
 * port down before they drop the terminal's reference, so what this
 * returns is null or still alive there. */
static inline struct tty_struct *tty_port_tty_peek(struct tty_port *port)
	__no_thread_safety_analysis
{
	return port->tty;
}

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
