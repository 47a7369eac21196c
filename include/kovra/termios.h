/* The kernel's terminal settings and the speed encoding every terminal
 * driver shares.  Kept free of other kernel headers so that the speed
 * arithmetic builds for the host tests as it is. */
#ifndef KOVRA_TERMIOS_H
#define KOVRA_TERMIOS_H

#include <kovra/types.h>
#include <uapi/kovra/termbits.h>

/* Same layout as the user's termios2 record; speeds in bits per second. */
#define NCCS KOVRA_NCCS

struct ktermios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};
static_assert(sizeof(struct ktermios) == 44, "ktermios is 44 bytes");

/* Options of a settings change from user space. */
#define TERMIOS_FLUSH	1
#define TERMIOS_WAIT	2
#define TERMIOS_TERMIO	4
#define TERMIOS_OLD	8

/* The control-flag bits a driver that cannot change its hardware keeps
 * from the caller. */
#define TERMIOS_SOFT_CFLAG	(HUPCL | CREAD | CLOCAL)

KOVRA_BEGIN_DECLS
speed_t tty_termios_baud_rate(struct ktermios *termios);
speed_t tty_termios_input_baud_rate(struct ktermios *termios);
void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud);
void tty_termios_copy_hw(struct ktermios *new_, const struct ktermios *old);
int tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b);
KOVRA_END_DECLS

#endif
