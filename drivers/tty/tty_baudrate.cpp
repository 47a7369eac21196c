/* The speed encoding every terminal driver shares: the classic speed
 * codes in the control flags, the extended codes behind CBAUDEX, and
 * BOTHER for an exact speed carried in the speed fields. */
#include <kovra/termios.h>

namespace {

constexpr speed_t baud_table[] = {
	0, 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400,
	57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000,
	2000000, 2500000, 3000000, 3500000, 4000000,
};

constexpr tcflag_t baud_bits[] = {
	B0, B50, B75, B110, B134, B150, B200, B300, B600, B1200, B1800, B2400, B4800, B9600,
	B19200, B38400, B57600, B115200, B230400, B460800, B500000, B576000, B921600,
	B1000000, B1152000, B1500000, B2000000, B2500000, B3000000, B3500000, B4000000,
};

constexpr int n_baud_table = sizeof(baud_table) / sizeof(baud_table[0]);
static_assert(sizeof(baud_bits) / sizeof(baud_bits[0]) == n_baud_table);
static_assert(n_baud_table == 31);

/* The speed of one code field (already shifted down, BOTHER handled by
 * the caller).  An extended code outside the table is invalid: *invalid
 * is set and the speed is 0. */
speed_t code_to_baud(tcflag_t code, bool *invalid)
{
	*invalid = false;
	if (code & CBAUDEX) {
		code &= ~CBAUDEX;
		if (code < 1 || code + 15 >= (tcflag_t)n_baud_table) {
			*invalid = true;
			return 0;
		}
		code += 15;
	}
	return baud_table[code];
}

} // namespace

KOVRA_BEGIN_DECLS

speed_t tty_termios_baud_rate(struct ktermios *termios)
{
	tcflag_t cbaud = termios->c_cflag & CBAUD;
	bool invalid;
	speed_t baud;

	if (cbaud == BOTHER)
		return termios->c_ospeed;
	baud = code_to_baud(cbaud, &invalid);
	if (invalid)
		termios->c_cflag &= ~CBAUDEX;
	return baud;
}

speed_t tty_termios_input_baud_rate(struct ktermios *termios)
{
	tcflag_t cbaud = (termios->c_cflag >> IBSHIFT) & CBAUD;
	bool invalid;
	speed_t baud;

	if (cbaud == B0)
		return tty_termios_baud_rate(termios);
	if (cbaud == BOTHER)
		return termios->c_ispeed;
	baud = code_to_baud(cbaud, &invalid);
	if (invalid)
		termios->c_cflag &= ~(CBAUDEX << IBSHIFT);
	return baud;
}

/* Store the speeds a driver actually runs at, with the codes that name
 * them when a table speed is within 2 percent; BOTHER otherwise.  A
 * direction the caller asked for exactly (BOTHER) must match exactly. */
void tty_termios_encode_baud_rate(struct ktermios *termios, speed_t ibaud, speed_t obaud)
{
	int iclose, oclose;
	int ifound = -1, ofound = -1;
	bool ibinput = false;

	if (obaud == 0)
		ibaud = 0;
	iclose = ibaud / 50;
	oclose = obaud / 50;
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;

	if (((termios->c_cflag >> IBSHIFT) & CBAUD) == BOTHER)
		iclose = 0;
	if ((termios->c_cflag & CBAUD) == BOTHER)
		oclose = 0;
	if ((termios->c_cflag >> IBSHIFT) & CBAUD)
		ibinput = true;

	termios->c_cflag &= ~CBAUD;

	for (int i = 0; i < n_baud_table; i++) {
		long long t = baud_table[i];

		if (t >= (long long)obaud - oclose && t <= (long long)obaud + oclose) {
			termios->c_cflag |= baud_bits[i];
			ofound = i;
		}
		if (t >= (long long)ibaud - iclose && t <= (long long)ibaud + iclose) {
			/* An input speed equal to the output one needs no code of
			 * its own unless the caller gave one. */
			if (ofound == i && !ibinput) {
				ifound = i;
			} else {
				ifound = i;
				termios->c_cflag |= baud_bits[i] << IBSHIFT;
			}
		}
	}
	if (ofound == -1)
		termios->c_cflag |= BOTHER;
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= (tcflag_t)BOTHER << IBSHIFT;
}

void tty_termios_copy_hw(struct ktermios *new_, const struct ktermios *old)
{
	new_->c_cflag &= TERMIOS_SOFT_CFLAG;
	new_->c_cflag |= old->c_cflag & ~TERMIOS_SOFT_CFLAG;
	new_->c_ispeed = old->c_ispeed;
	new_->c_ospeed = old->c_ospeed;
}

int tty_termios_hw_change(const struct ktermios *a, const struct ktermios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return 1;
	if ((a->c_cflag ^ b->c_cflag) & ~TERMIOS_SOFT_CFLAG)
		return 1;
	return 0;
}

KOVRA_END_DECLS
